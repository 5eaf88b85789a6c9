// The export list is the one source of the plug-in's exported names: the
// version script and the Windows .def files must name exactly its exports, in
// any order, so that adding an export to the list and forgetting a file fails here.
#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/export_list.h"

namespace {

std::vector<std::string> listedExports() {
#define ORVEX_NAME(result, name, shortName, parameters, arguments, kind) #name,
    std::vector<std::string> names = {ORVEX_EXPORTS(ORVEX_NAME)};
#undef ORVEX_NAME
    std::sort(names.begin(), names.end());
    return names;
}

std::string readSource(const std::string& relative) {
    std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in.good()) << relative;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names a file declares: each match of `entry`'s first group, after `start`.
std::vector<std::string> namesIn(const std::string& text, const std::string& start, const std::regex& entry) {
    std::vector<std::string> names;
    const size_t from = text.find(start);
    if (from == std::string::npos) return names;
    const std::string body = text.substr(from + start.size());
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it) names.push_back((*it)[1].str());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportList, VersionScriptAndDefFilesNameExactlyTheListedExports) {
    const std::vector<std::string> listed = listedExports();
    ASSERT_EQ(listed.size(), 23u);
    // The version script's global names end at "local:".
    std::string map = readSource("host/exports.map");
    map = map.substr(0, map.find("local:"));
    EXPECT_EQ(namesIn(map, "global:", std::regex(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)")), listed) << "host/exports.map";
    const std::regex defEntry(R"(\n\s*([A-Za-z_][A-Za-z0-9_]*))");
    for (const char* def : {"host/gpu.def", "tools/recorder/gpurecorder.def"})
        EXPECT_EQ(namesIn(readSource(def), "EXPORTS", defEntry), listed) << def;
}

}  // namespace
