// Schema versions as the file stores them, 64-bit integers, through the tool: info shows them as
// stored, and convert names the step the library ran for them and the versions it left.
#include "cli/cli_fixture.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace cli_test {
namespace {

// Feeds one table of stored versions to info and convert, each run once for its text and once for
// its JSON. Both tests first call make_session, which builds the sample and then overwrites its
// info row with the SQL of the case. The rows for 1.3 and 2.0 expect a real upgrade or downgrade,
// while the others expect the default migration, which leaves the stored version as it was.
struct ShownVersionCase {
    const char* name;
    // The sample the session starts as, and the SQL that sets its info row.
    const char* sample;
    // Left empty to keep the version the sample was built with.
    const char* info_sql;
    // What info shows on its "schema version:" line, and as schema_version in JSON.
    const char* info_text;
    // Parsed before it is compared, as are the other JSON fields, so spacing and key order do not
    // matter.
    const char* info_json;
    // The version asked for, and what convert then says after "by the ".
    const char* to;
    const char* converted;
    // The step as JSON names it; "default-migration" also makes converted_line() add kDefaultAdds.
    const char* step;
    // version_before and version_after in convert's JSON.
    const char* before_json;
    const char* after_json;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ShownVersionCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

constexpr const char kDefaultAdds[] = " (adds tempo, routing and chainer-parameter scopes)";

// The wide numbers reveal a cut to 32 bits. 4294967297 is 2^32 + 1 and would become 1, so
// 4294967297.3 would pass for 1.3 and be upgraded; likewise 4294967298.0 would pass for 2.0, and
// -4294967295 would also become 1. NULL columns count as 0.0, whereas a missing row is -1 and -1
// in info's JSON but null in convert's.
const ShownVersionCase kCases[] = {
    {"v1_3", "1.3", "", "1.3", R"({"major": 1, "minor": 3})", "2.0", "upgrade: version 1.3 -> 2.1",
     "upgrade", R"({"major": 1, "minor": 3})", R"({"major": 2, "minor": 1})"},
    {"v2_0", "2.0", "", "2.0", R"({"major": 2, "minor": 0})", "1.3",
     "downgrade: version 2.0 -> 1.3", "downgrade", R"({"major": 2, "minor": 0})",
     R"({"major": 1, "minor": 3})"},
    {"major_2_pow_32_plus_1", "1.3",
     "UPDATE info SET schema_version_major = 4294967297, schema_version_minor = 3", "4294967297.3",
     R"({"major": 4294967297, "minor": 3})", "2.0", "default migration: version stays 4294967297.3",
     "default-migration", R"({"major": 4294967297, "minor": 3})",
     R"({"major": 4294967297, "minor": 3})"},
    {"major_2_pow_32_plus_2", "2.0",
     "UPDATE info SET schema_version_major = 4294967298, schema_version_minor = 0", "4294967298.0",
     R"({"major": 4294967298, "minor": 0})", "1.3", "default migration: version stays 4294967298.0",
     "default-migration", R"({"major": 4294967298, "minor": 0})",
     R"({"major": 4294967298, "minor": 0})"},
    {"minor_2_pow_32", "1.3",
     "UPDATE info SET schema_version_major = 3, schema_version_minor = 4294967296", "3.4294967296",
     R"({"major": 3, "minor": 4294967296})", "2.0", "default migration: version stays 3.4294967296",
     "default-migration", R"({"major": 3, "minor": 4294967296})",
     R"({"major": 3, "minor": 4294967296})"},
    {"major_minus_2_pow_32_plus_1", "1.3",
     "UPDATE info SET schema_version_major = -4294967295, schema_version_minor = 0",
     "-4294967295.0", R"({"major": -4294967295, "minor": 0})", "2.0",
     "default migration: version stays -4294967295.0", "default-migration",
     R"({"major": -4294967295, "minor": 0})", R"({"major": -4294967295, "minor": 0})"},
    {"major_2_pow_63_minus_1", "1.3",
     "UPDATE info SET schema_version_major = 9223372036854775807, schema_version_minor = 3",
     "9223372036854775807.3", R"({"major": 9223372036854775807, "minor": 3})", "2.0",
     "default migration: version stays 9223372036854775807.3", "default-migration",
     R"({"major": 9223372036854775807, "minor": 3})",
     R"({"major": 9223372036854775807, "minor": 3})"},
    {"null", "1.3", "UPDATE info SET schema_version_major = NULL, schema_version_minor = NULL",
     "0.0", R"({"major": 0, "minor": 0})", "2.0", "default migration: version stays 0.0",
     "default-migration", R"({"major": 0, "minor": 0})", R"({"major": 0, "minor": 0})"},
    {"no_row", "1.3", "DELETE FROM info", "none (table info has no row)",
     R"({"major": -1, "minor": -1})", "2.0", "default migration: version stays unknown",
     "default-migration", "null", "null"},
};

class ShownVersionTest : public CliTest, public ::testing::WithParamInterface<ShownVersionCase> {
  protected:
    // The session of the case, named in.session.
    void make_session() {
        const ShownVersionCase& c = GetParam();
        sample("in.session", c.sample);
        if (c.info_sql[0] != '\0') {
            test_support::exec_sql(path("in.session"), c.info_sql);
        }
    }

    std::string converted_line() const {
        const ShownVersionCase& c = GetParam();
        // Wrapped in a std::string because comparing two char pointers with == would compare
        // addresses, not text.
        const bool default_migration = std::string(c.step) == "default-migration";
        // For v1_3 this gives "converted 'in.session' to 'out.session' by the upgrade: version 1.3
        // -> 2.1" and a line break, with nothing added.
        return std::string("converted 'in.session' to 'out.session' by the ") + c.converted +
               (default_migration ? kDefaultAdds : "") + "\n";
    }
};

TEST_P(ShownVersionTest, InfoShowsTheVersionAsStored) {
    const ShownVersionCase& c = GetParam();
    make_session();

    const ToolRun text = tool({"info", "in.session"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::vector<std::string> lines = lines_of(text.out);
    // Guards the index below: the version is expected on the second line.
    ASSERT_GE(lines.size(), 2u) << text.out;
    EXPECT_EQ(lines[1], std::string("  schema version:   ") + c.info_text);

    const ToolRun json = tool({"info", "in.session", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out)["schema_version"], nlohmann::json::parse(c.info_json));
}

TEST_P(ShownVersionTest, ConvertNamesTheStepTheLibraryRanAndTheVersionsAsStored) {
    const ShownVersionCase& c = GetParam();
    make_session();

    const ToolRun text = tool({"convert", "in.session", "out.session", "--to", c.to});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, converted_line());
    // Frees the destination for the second run, which does not pass --force. That run reads
    // in.session again and expects the same version_before, so the first one must not have altered
    // it.
    std::filesystem::remove(path("out.session"));

    const ToolRun json = tool({"convert", "in.session", "out.session", "--to", c.to, "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const nlohmann::json object = parse_json(json.out);
    EXPECT_EQ(object["step"], c.step);
    EXPECT_EQ(object["version_before"], nlohmann::json::parse(c.before_json));
    EXPECT_EQ(object["version_after"], nlohmann::json::parse(c.after_json));
}

INSTANTIATE_TEST_SUITE_P(StoredVersions, ShownVersionTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShownVersionCase>& in_info) {
                             // The case name becomes the last part of the test name, so names in
                             // the table must be unique and use only letters, digits and
                             // underscores.
                             return std::string(in_info.param.name);
                         });

}  // namespace
}  // namespace cli_test
