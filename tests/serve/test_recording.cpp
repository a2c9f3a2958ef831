/*
 * Checks how recordings of received tapes are named and judged, and how what a dead station left
 * is settled in its folder and in the journal. The first tests call the small functions alone, on
 * names, tapes and wait statuses. The last two lay out a machine's folder and journal rows as a
 * killed station would leave them, run KeepLeftRecordings, and open the store again to read the
 * rows back. A row belongs to a file by its whole host path, so the paths in the rows and on the
 * disk have to agree.
 */
#include "serve/recording.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "journal/store.h"
#include "support/temp_dir.h"

namespace kald::serve {
namespace {

namespace fs = std::filesystem;
using kald::testing::TempDir;

TEST(Recording, ARecordingIsKnownByItsNameAndEachGetsOneOfItsOwn) {
    // The shape of the name decides: KR00A1F.TMP is one character short, KR00a1ff.TMP has lower
    // case, and KALDRECV.TMP is a fixed name that counts as well.
    const std::pair<const char*, bool> names[] = {
        {"KR00A1FF.TMP", true}, {"KALDRECV.TMP", true},  {"KR00a1ff.TMP", false}, {"KR00A1F.TMP", false},
        {"KR00A1FF.NC", false}, {"XR00A1FF.TMP", false}, {"O1234.NC", false},     {"KALDANSW.TMP", false},
    };
    for (const auto& [name, recording] : names) EXPECT_EQ(IsRecordingName(name), recording) << name;

    TempDir folder;
    std::vector<std::string> made;
    for (int n = 0; n < 50; ++n) {
        made.push_back(NewRecordingName(folder.path()));
        EXPECT_TRUE(IsRecordingName(made.back())) << made.back();
        // Making the file takes the name, so the next call meets a folder where it is in use.
        folder.File(made.back());
    }
    // adjacent_find sees only equal neighbours, so a duplicate is found only in a sorted list.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end());
}

TEST(Recording, ALeaderOrATailAloneIsNoProgram) {
    // NULs, percent signs, line ends, blanks, 7Fh and 1Ah alone make no program. The tape that
    // starts with NULs is given its length, 9, because a plain C string would end at the first of
    // them.
    const std::pair<std::string, bool> tapes[] = {
        {std::string(50, '\0') + "%" + std::string(50, '\0'), false},
        {"%\r\n\x1A", false},
        {"", false},
        {" \t\x7F%%", false},
        {std::string("\0\0%\r\nO1\r\n", 9), true},
        {"G01X1\r\n%\r\n", true},
    };
    for (const auto& [tape, program] : tapes) EXPECT_EQ(HoldsProgram(tape), program) << ::testing::PrintToString(tape);
}

TEST(Recording, TheResultSaysWhichSignalEndedTheStation) {
    // A raw wait status holds the signal in its low seven bits.
    EXPECT_EQ(EndedResult(SIGKILL), "signal 9");          // as wait gives a process a signal ended
    // 0x80 is the flag for a core dump and has to be masked off, or 11 would be read as 139.
    EXPECT_EQ(EndedResult(SIGSEGV | 0x80), "signal 11");  // and one that dumped core
    // Here the process exited by itself with code 143, the way a shell reports a child ended by a
    // signal: 143 - 128 = 15.
    EXPECT_EQ(EndedResult((128 + 15) << 8), "signal 15");
    EXPECT_EQ(EndedResult(1 << 8), "given up");
}

// What a station killed in two receptions left: one with a program, one with a tape's tail.
TEST(Recording, WhatAStationLeftIsKeptAsFailedAndItsRowClosed) {
    TempDir root;
    root.Dir("m");
    const fs::path folder = root.path() / "m";
    // The tape breaks off within a block and has no closing percent sign, yet it holds a program
    // and so is worth keeping.
    const std::string recorded = "%\r\nO1234\r\nG01X1\r\nG01X2";
    root.File("m/KR000001.TMP", recorded);
    root.File("m/KR000002.TMP", std::string(20, '\0') + "%" + std::string(20, '\0'));
    root.File("m/O1234.NC", "kept as it was");
    const journal::StorePlace place{root / "journal.db", {}};
    {
        // The block closes this store before KeepLeftRecordings opens the same journal.
        std::string why;
        auto store = journal::OpenStore(place, true, &why);
        ASSERT_TRUE(store) << why;
        // These rows have neither an end nor a result, which is what marks them as still open.
        for (const char* leaf : {"KR000001.TMP", "KR000002.TMP"})
            store->Write({.key = leaf, .started = "2027-01-05T01:00:00.000Z", .direction = "receive", .port = "/dev/ttyS0",
                          .hostPath = (folder / leaf).string(), .dosName = leaf},
                         &why);
        // A row of the same machine that ended is no business of this.
        store->Write({.key = "ended", .started = "2027-01-05T00:00:00.000Z", .ended = "2027-01-05T00:01:00.000Z",
                      .direction = "receive", .port = "/dev/ttyS0", .hostPath = (folder / "O1.NC").string(),
                      .dosName = "O1.NC", .result = "done"},
                     &why);
    }
    std::vector<std::string> told;
    KeepLeftRecordings(folder, "signal 9", place, [&](const std::string& t) { told.push_back(t); });

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // Three files became two: the tail's recording is gone, the other was renamed, and O1234.NC
    // stayed.
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(told);
    // A folder is read in no fixed order; after the sort FAILED- comes before O1234.NC.
    const fs::path failed = files[0];
    EXPECT_EQ(failed.filename().string().rfind("FAILED-", 0), 0u);
    EXPECT_EQ(root.Read("m/" + failed.filename().string()), recorded);
    EXPECT_EQ(root.Read("m/O1234.NC"), "kept as it was");
    // Only the recording that was kept is told of; the tape's tail goes without a message.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("kept as " + failed.filename().string()), std::string::npos) << told[0];

    std::string why;
    auto store = journal::OpenStore(place, false, &why);
    ASSERT_TRUE(store) << why;
    const auto page = store->List({}, &why);
    ASSERT_TRUE(page) << why;
    ASSERT_EQ(page->rows.size(), 3u);
    for (const journal::Row& row : page->rows) {
        SCOPED_TRACE(row.key);
        ASSERT_TRUE(row.result && row.ended);
        if (row.key == "ended") {
            EXPECT_EQ(*row.result, "done");
            EXPECT_EQ(row.ended, "2027-01-05T00:01:00.000Z");
        } else if (row.key == "KR000001.TMP") {
            EXPECT_EQ(*row.result, "signal 9");
            // The row has to follow the renamed file, or the journal would point to a path that no
            // longer exists.
            EXPECT_EQ(row.hostPath, failed.string());
            EXPECT_EQ(row.dosName, failed.filename().string());
            // The size is that of the bytes recorded before the break, 22 here.
            EXPECT_EQ(row.programBytes, static_cast<std::int64_t>(recorded.size()));
        } else {
            EXPECT_EQ(*row.result, "signal 9");
            EXPECT_EQ(row.hostPath, "");  // nothing of it is kept
        }
    }
}

// A station killed in a send leaves the link it sent through: the row of that file's send is
// closed, and only that one; an answer made for a request names no file and closes nothing.
TEST(Recording, TheSendAStationEndedInHasItsRowClosed) {
    TempDir root;
    root.Dir("m/.queued/7");
    // A send may go from a copy under .queued, so the row's path is the copy's and not that of a
    // file in the machine's folder.
    const fs::path folder = root.path() / "m";
    const fs::path copy = folder / ".queued/7/O2000.NC";
    root.File("m/.queued/7/O2000.NC", "%\r\nO2000\r\nM30\r\n%\r\n");
    const journal::StorePlace place{root / "journal.db", {}};
    std::string why;
    {
        auto store = journal::OpenStore(place, true, &why);
        ASSERT_TRUE(store) << why;
        // The send cut short, and an earlier send of a file of the same name from elsewhere.
        for (const auto& [key, path] : {std::pair{"cut", copy}, {"other", root.path() / "O2000.NC"}})
            store->Write({.key = key, .started = "2027-01-05T01:00:00.000Z", .direction = "send", .port = "/dev/ttyS0",
                          .hostPath = path.string(), .dosName = "O2000.NC"},
                         &why);
    }
    // Opens the journal anew at each call, to see what was really written. If the store or its
    // list cannot be read the map is empty, and the comparison fails instead of crashing.
    const auto results = [&] {
        std::map<std::string, std::string> r;
        auto store = journal::OpenStore(place, false, &why);
        const auto page = store ? store->List({}, &why) : std::nullopt;
        if (page)
            for (const journal::Row& row : page->rows) r[row.key] = row.result.value_or("<open>");
        return r;
    };
    std::vector<std::string> told;
    const auto tell = [&](const std::string& t) { told.push_back(t); };

    // The link names the answer file, which nothing here creates, so it dangles; that must not
    // matter, and both rows stay open.
    fs::create_symlink(folder / kAnswerFile, folder / kSendLink);
    KeepLeftRecordings(folder, "signal 9", place, tell);
    EXPECT_EQ(results(), (std::map<std::string, std::string>{{"cut", "<open>"}, {"other", "<open>"}}));

    // create_symlink throws if the name is taken, while remove accepts a link that is already
    // gone.
    fs::remove(folder / kSendLink);
    fs::create_symlink(copy, folder / kSendLink);
    KeepLeftRecordings(folder, "signal 9", place, tell);
    // Both rows have the same dosName, O2000.NC, so only the link's target can tell which send was
    // cut short.
    EXPECT_EQ(results(), (std::map<std::string, std::string>{{"cut", "signal 9"}, {"other", "<open>"}}));
    // is_symlink looks at the link itself; exists would follow it to the copy.
    EXPECT_FALSE(fs::is_symlink(folder / kSendLink)) << "closed once, not again by the next to look";
    EXPECT_TRUE(told.empty()) << ::testing::PrintToString(told);
}

}  // namespace
}  // namespace kald::serve
