// The journal's query as a web view's parameters give it, and a page of rows as JSON.

#include "journal/query.h"

#include "journal/columns.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace kald::journal {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

std::string Shown(const Query& q) {
    const auto o = [](const std::optional<std::string>& v) { return v ? *v : "-"; };
    return o(q.machine) + " " + o(q.program) + " " + o(q.direction) + " " + o(q.result) + " " + o(q.since) + " " +
           o(q.until) + " " + (q.limit ? std::to_string(*q.limit) : "-") + " " + std::to_string(q.offset);
}

TEST(JournalQueryTest, TheParametersGiveTheQueryAndWhatIsOutOfRangeIsRefused) {
    const struct {
        Parameters parameters;
        const char* shown;  // the query, or why it is refused
    } cases[] = {
        {{}, "- - - - - - 50 0"},
        {{{"machine", "lathe-2"}, {"program", "O1001"}, {"result", "error"}}, "lathe-2 O1001 - error - - 50 0"},
        {{{"machine", ""}, {"direction", "receive"}}, "- - receive - - - 50 0"},
        {{{"direction", "release"}}, "- - release - - - 50 0"},
        {{{"direction", "cancel"}}, "- - cancel - - - 50 0"},
        {{{"since", "2027-01-02"}, {"until", "2027-01-02T08:30:00.000Z"}},
         "- - - - 2027-01-02 2027-01-02T08:30:00.000Z 50 0"},
        {{{"limit", "1000"}, {"offset", "2000"}}, "- - - - - - 1000 2000"},
        {{{"limit", "1001"}}, "limit: not a count of rows from 1 to 1000"},
        {{{"limit", "0"}}, "limit: not a count of rows from 1 to 1000"},
        {{{"limit", "10x"}}, "limit: not a count of rows from 1 to 1000"},
        {{{"offset", "-1"}}, "offset: not a count of rows from 0"},
        {{{"direction", "up"}}, "direction: \"up\" is not send, receive, release, reject, pause, resume or cancel"},
        {{{"since", "yesterday"}}, "since: \"yesterday\" is not a UTC time as 2027-01-02T08:30:00Z"},
        {{{"until", "2027-1-2"}}, "until: \"2027-1-2\" is not a UTC time as 2027-01-02T08:30:00Z"},
        {{{"machine", "a"}, {"machine", "b"}}, "machine: given twice"},
        {{{"sort", "id"}}, "sort: not a parameter of the journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string why;
        const auto q = ParseQuery(c.parameters, &why);
        EXPECT_EQ((q ? Shown(*q) : why).substr(0, std::string(c.shown).size()), c.shown);
    }
}

TEST(JournalQueryTest, APageIsOneJsonObjectWithItsRowsAndWhatWaits) {
    Row r;
    r.id = 7;
    r.started = "2027-01-02T08:00:00.000Z";
    r.direction = "send";
    r.dosName = "A:\\O\"1\x01.NC";
    r.parityBlocks = "3,7";
    r.result = "done";
    Page page{{r, r}, 4};
    const std::string json = PageJson(page);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT json_valid(?1), json_array_length(?1, '$.rows'), json_extract(?1, '$.waiting'), "
                       "json_extract(?1, '$.rows[1].dos_name'), json_extract(?1, '$.rows[0].parity_blocks[1]'), "
                       "json_type(?1, '$.rows[0].server')",
                       -1, &check, nullptr);
    sqlite3_bind_text(check, 1, json.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(check, 0), 1) << json;
    EXPECT_EQ(sqlite3_column_int(check, 1), 2);
    EXPECT_EQ(sqlite3_column_int(check, 2), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 3)), "A:\\O\"1\x01.NC");
    EXPECT_EQ(sqlite3_column_int(check, 4), 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 5)), "null");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

TEST(JournalQueryTest, AProgramsNumberIsTheOneItsFilesNameBeginsWith) {
    const struct {
        const char* hostPath;
        const char* dosName;
        std::optional<std::int64_t> number;
    } rows[] = {
        {"/srv/nc/O1234.NC", "A:\\O1234.NC", 1234},
        {"/srv/nc/O0012-BACK.NC", "A:\\X.NC", 12},  // the host's name first
        {"/srv/nc/1234.NC", "", 1234},
        {"", "A:\\NC\\O77.NC.partial", 77},                                   // else the DOS name's
        {"/srv/1234/NONAME-20270102T054714Z.NC", "A:\\O1.NC", std::nullopt},  // a folder's digits are not its
        {"/srv/nc/O123456789.NC", "", std::nullopt},  // more digits than a control's program number has
        {"/srv/nc/O.NC", "", std::nullopt},
    };
    for (const auto& r : rows) {
        Row row;
        row.hostPath = r.hostPath;
        row.dosName = r.dosName;
        EXPECT_EQ(ProgramOfRow(row), r.number) << r.hostPath << " " << r.dosName;
    }
    const struct {
        const char* text;
        std::optional<std::int64_t> number;
    } searches[] = {{"1234", 1234},       {"O1234", 1234},
                    {"o0012", 12},        {"O1234.NC", std::nullopt},
                    {"O", std::nullopt},  {"123456789", std::nullopt},
                    {"12 ", std::nullopt}};
    for (const auto& s : searches) EXPECT_EQ(ProgramOfSearch(s.text), s.number) << s.text;
}

}  // namespace
}  // namespace kald::journal
