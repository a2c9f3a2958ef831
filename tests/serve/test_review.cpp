// A punch held for review: where it is filed, that a request still gets the released program,
// and what a release and a rejection leave behind.

#include "serve/review.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/sha256.h"
#include "serve/request.h"
#include "support/temp_dir.h"

namespace kald::serve {
namespace {

namespace fs = std::filesystem;
using kald::testing::TempDir;

// The two programs differ in one line, X1. against X2., and both end in a 1Ah that is not part of
// the program.
const std::string kReleased = "%\r\nO12(SHAFT)\r\nG90\r\nX1.\r\nM30\r\n%\r\n\x1A";
const std::string kPunched = "%\r\nO12(SHAFT)\r\nG90\r\nX2.\r\nM30\r\n%\r\n\x1A";

TEST(Review, OnlyANumberedProgramOfAMachineThatReviewsWaits) {
    EXPECT_TRUE(HeldForReview(true, "O12"));
    EXPECT_FALSE(HeldForReview(true, ""));
    EXPECT_FALSE(HeldForReview(false, "O12"));

    // A null stands for a name refused. Only an O number, with or without .NC, passes, so a
    // backup, a temporary file or a path that leads out of the folder cannot be released or
    // rejected by name.
    const std::pair<const char*, const char*> names[] = {
        {"O12", "O12.NC"}, {"O12.NC", "O12.NC"}, {"O12345678", "O12345678.NC"}, {"12", nullptr},
        {"O12.NC.~1~", nullptr}, {"../O12", nullptr}, {".filing-0.tmp", nullptr}, {"", nullptr}};
    for (const auto& [program, name] : names)
        EXPECT_EQ(ReviewedName(program), name ? std::optional<std::string>(name) : std::nullopt) << program;
}

// What the station's filing and the supervisor's release take, across processes: while one
// holds it, nobody else gets it.
TEST(Review, TheWaitingPlacesLockExcludesEveryOtherHolder) {
    TempDir dir;
    // A flock belongs to the open file description, so a second open conflicts even within one
    // process, and the test needs no fork.
    const auto tryLock = [&] {
        // Nothing in the test makes .review; the open succeeds because taking the ReviewLock has
        // to create it.
        const int fd = ::open((dir.path() / ".review").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // LOCK_NB makes a lock that is held fail at once, where the call would otherwise wait for
        // ever. Closing the descriptor gives up a lock that was got, so the probe itself blocks
        // nobody.
        const bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return got;
    };
    {
        const ReviewLock held(dir.path());
        EXPECT_FALSE(tryLock());
    }
    // The end of the block gave the lock back.
    EXPECT_TRUE(tryLock());
}

TEST(Review, AHeldPunchLeavesTheReleasedProgramAndKeepsTheOneWaitingBeforeIt) {
    TempDir dir;
    dir.File("O12.NC", kReleased);
    // Two punches of one number come in before anyone has looked at the first.
    for (const std::string& text : {std::string("first"), kPunched}) {
        dir.File("KR1.TMP", text);
        EXPECT_EQ(FilePunched(dir.path(), "O12.NC", true, dir.path() / "KR1.TMP"), dir.path() / ".review" / "O12.NC");
    }
    EXPECT_EQ(dir.Read("O12.NC"), kReleased);
    EXPECT_EQ(dir.Read(".review/O12.NC"), kPunched);
    // The earlier punch becomes a numbered backup within .review, so a second punch loses nothing,
    // and no backup shows up beside the released program.
    EXPECT_EQ(dir.Read(".review/O12.NC.~1~"), "first");
    EXPECT_FALSE(fs::exists(dir.path() / "O12.NC.~1~"));

    // A program of a punch of several is written; one not held is filed as ever.
    FilePunched(dir.path(), "O7.NC", true, std::nullopt, "seven");
    EXPECT_EQ(dir.Read(".review/O7.NC"), "seven");
    // With false the punch goes straight into the machine's folder, and the program it replaces
    // becomes the backup there.
    FilePunched(dir.path(), "O12.NC", false, std::nullopt, "direct");
    EXPECT_EQ(dir.Read("O12.NC"), "direct");
    EXPECT_EQ(dir.Read("O12.NC.~1~"), kReleased);
}

TEST(Review, WhileAPunchWaitsARequestGetsTheReleasedProgramAndOneNeverReleasedIsNotThere) {
    TempDir dir;
    dir.File("O12.NC", kReleased);
    FilePunched(dir.path(), "O12.NC", true, std::nullopt, kPunched);
    FilePunched(dir.path(), "O7.NC", true, std::nullopt, "%\r\nO7\r\n%\r\n");

    Request asked{Request::Kind::Program, "O12", "12", std::nullopt};
    const Answer released = AnswerFor(asked, dir.path(), "O9999");
    EXPECT_EQ(released.file, dir.path() / "O12.NC");
    EXPECT_TRUE(released.text.empty());
    asked = {Request::Kind::Program, "O7", "7", std::nullopt};
    const Answer none = AnswerFor(asked, dir.path(), "O9999");
    EXPECT_TRUE(none.file.empty());
    // The answer is the very one for a program that does not exist, so nothing tells the control
    // that a punch is waiting.
    EXPECT_EQ(none.text, NotThere("O9999", asked));

    const auto listed = ProgramsIn(dir.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].number, "O12");
}

TEST(Review, TheListShowsEachWaitingProgramAndHowFarItIsFromTheReleasedOne) {
    TempDir dir;
    EXPECT_TRUE(WaitingIn(dir.path()).empty());
    dir.File("O12.NC", kReleased);
    // This one is pushed into a backup by the next punch. Together with the rejected O8 and the
    // half-written temporary file below, it must not be listed as waiting.
    FilePunched(dir.path(), "O12.NC", true, std::nullopt, "older");
    FilePunched(dir.path(), "O12.NC", true, std::nullopt, kPunched);
    FilePunched(dir.path(), "O7.NC", true, std::nullopt, "%\r\nO7\r\nM30\r\n%\r\n\x1A");
    FilePunched(dir.path(), "O8.NC", true, std::nullopt, "eight");
    ASSERT_TRUE(Reject(dir.path(), "O8.NC").done);
    dir.File(".review/.filing-3.tmp", "half");

    const auto waiting = WaitingIn(dir.path());
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].name, "O12.NC");
    EXPECT_TRUE(waiting[0].released);
    // A changed line counts twice, once for the line taken out and once for the line put in.
    EXPECT_EQ(waiting[0].differing, 2);  // X1. out, X2. in
    EXPECT_EQ(waiting[0].bytes, static_cast<std::int64_t>(kPunched.size() - 1));  // its 1Ah is no part of it
    EXPECT_LT(std::chrono::system_clock::now() - waiting[0].came, std::chrono::hours(1));
    EXPECT_EQ(waiting[1].name, "O7.NC");
    EXPECT_FALSE(waiting[1].released);
    // With no released program to compare with, each of its four lines counts: the percent sign,
    // O7, M30 and the percent sign.
    EXPECT_EQ(waiting[1].differing, 4);
}

TEST(Review, AReleaseMakesTheWaitingProgramTheReleasedOneAndKeepsTheOneItReplaces) {
    TempDir dir;
    dir.File("O12.NC", kReleased);
    // The number ~1~ is taken, so the release has to go on to ~2~; writing over it would lose the
    // oldest version.
    dir.File("O12.NC.~1~", "oldest");
    FilePunched(dir.path(), "O12.NC", true, std::nullopt, kPunched);

    const Reviewed done = Release(dir.path(), "O12.NC");
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.to, dir.path() / "O12.NC");
    // The hash is taken over the program's content, without the 1Ah that the file itself keeps.
    EXPECT_EQ(done.sha256, Sha256Hex(ProgramContent(kPunched)));
    EXPECT_EQ(dir.Read("O12.NC"), kPunched);
    EXPECT_EQ(dir.Read("O12.NC.~2~"), kReleased);
    EXPECT_EQ(dir.Read("O12.NC.~1~"), "oldest");
    EXPECT_FALSE(fs::exists(dir.path() / ".review" / "O12.NC"));

    // Nothing waits now: refused, and nothing moves.
    EXPECT_FALSE(Release(dir.path(), "O12.NC").done);
    // Once released, a program can no longer be rejected, since nothing is left in .review under
    // its name.
    EXPECT_FALSE(Reject(dir.path(), "O12.NC").done);
    EXPECT_EQ(dir.Read("O12.NC"), kPunched);

    // The first version of a program is released with no backup to keep.
    FilePunched(dir.path(), "O7.NC", true, std::nullopt, "seven");
    EXPECT_TRUE(Release(dir.path(), "O7.NC").done);
    EXPECT_EQ(dir.Read("O7.NC"), "seven");
    EXPECT_FALSE(fs::exists(dir.path() / "O7.NC.~1~"));
}

TEST(Review, ARejectionSetsTheProgramAsideAndKeepsEveryOneRejected) {
    TempDir dir;
    dir.File("O12.NC", kReleased);
    // The same number is rejected twice, so the second must not write over the first.
    for (const char* text : {"first", "second"}) {
        FilePunched(dir.path(), "O12.NC", true, std::nullopt, text);
        const Reviewed done = Reject(dir.path(), "O12.NC");
        EXPECT_TRUE(done.done);
        EXPECT_EQ(done.sha256, Sha256Hex(text));
    }
    // Rejected programs are numbered from the first on, and none has the bare name, unlike in
    // .review, where the newest has it.
    EXPECT_EQ(dir.Read(".review/rejected/O12.NC.~1~"), "first");
    EXPECT_EQ(dir.Read(".review/rejected/O12.NC.~2~"), "second");
    EXPECT_FALSE(fs::exists(dir.path() / ".review" / "O12.NC"));
    // The released program is untouched, so the machine goes on getting it.
    EXPECT_EQ(dir.Read("O12.NC"), kReleased);
    EXPECT_TRUE(WaitingIn(dir.path()).empty());
}

}  // namespace
}  // namespace kald::serve
