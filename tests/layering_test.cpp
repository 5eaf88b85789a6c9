// Dependencies point one way: host/ on top, display/ below it using the
// platform/ interfaces, gpu/ and raster/ at the bottom; platform/backends.cpp
// is the one file that names concrete backends. These tests read every source
// file's #include lines and fail on one that points the wrong way.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Include {
    std::string file;  // relative to the tree's root, with '/'
    std::string target;
    bool angled;
};

std::vector<Include> includesBelow(const fs::path& root, const std::string& folder) {
    static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::vector<Include> found;
    std::error_code ec;
    if (!fs::is_directory(root / folder, ec)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream in(entry.path());
        const std::string file = fs::relative(entry.path(), root).generic_string();
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, directive)) found.push_back({file, m[2].str(), m[1].str() == "<"});
        }
    }
    return found;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A standard library header (<cstdint>, <algorithm>) or a compiler's SIMD
// intrinsics header (<immintrin.h>, <arm_neon.h>): nothing from a system
// library or a toolkit.
bool standardHeader(const std::string& name) {
    static const std::regex standard(R"([a-z_]+|[a-z0-9]*intrin\.h|arm_neon\.h)");
    return std::regex_match(name, standard);
}

// The folder of platform/ a file or include target belongs to when it is a
// backend's (platform/headless/..., platform/sdl/...), else empty.
std::string backendOf(const std::string& path) {
    if (!startsWith(path, "platform/")) return {};
    const size_t slash = path.find('/', 9);
    return slash == std::string::npos ? std::string() : path.substr(9, slash - 9);
}

// Every include that breaks the layering, as "file includes target".
std::vector<std::string> layerViolations(const fs::path& root) {
    std::vector<std::string> bad;
    auto report = [&bad](const Include& inc) {
        bad.push_back(inc.file + " includes " + (inc.angled ? "<" + inc.target + ">" : inc.target));
    };
    // The core: the standard library and each other only.
    for (const char* folder : {"gpu", "raster"}) {
        for (const Include& inc : includesBelow(root, folder)) {
            const bool allowed = inc.angled ? standardHeader(inc.target)
                                            : startsWith(inc.target, "gpu/") || startsWith(inc.target, "raster/");
            if (!allowed) report(inc);
        }
    }
    // display/ sits below host/ and knows nothing of the tools.
    for (const Include& inc : includesBelow(root, "display"))
        if (!inc.angled && (startsWith(inc.target, "host/") || startsWith(inc.target, "tools/"))) report(inc);
    // Backends are named in platform/backends.cpp only: not by the interfaces,
    // not by the layers above, not by each other.
    for (const char* folder : {"host", "display", "platform"}) {
        for (const Include& inc : includesBelow(root, folder)) {
            const std::string target = backendOf(inc.target);
            if (inc.angled || target.empty() || inc.file == "platform/backends.cpp") continue;
            if (backendOf(inc.file) != target) report(inc);
        }
    }
    return bad;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(Layering, IncludesPointDownward) {
    const std::vector<std::string> bad = layerViolations(ORVEX_SOURCE_DIR);
    std::string list;
    for (const std::string& b : bad) list += "\n  " + b;
    EXPECT_TRUE(bad.empty()) << "includes against the layering:" << list;
}

TEST(Layering, FindsEveryKindOfViolation) {
    const fs::path root = fs::path(testing::TempDir()) / "orvex_layering_tree";
    fs::remove_all(root);
    writeFile(root / "gpu/a.cpp",
              "#include <cstdint>\n#include \"gpu/state.h\"\n#include \"raster/lines.h\"\n"
              "#include \"display/presentation.h\"\n  #  include \"host/plugin_api.h\"\n");
    writeFile(root / "raster/b.h", "#include <immintrin.h>\n#include <zlib.h>\n#include \"platform/message_box.h\"\n");
    writeFile(root / "raster/deeper/c.cpp", "#include \"tools/trace_format.h\"\n");
    writeFile(root / "platform/iface.h", "#include \"platform/display_driver.h\"\n#include \"platform/sdl/sdl_display.h\"\n");
    writeFile(root / "platform/iface.cpp", "#include \"platform/headless/headless_display.h\"\n");
    writeFile(root / "platform/backends.cpp", "#include \"platform/headless/headless_display.h\"\n");
    writeFile(root / "platform/headless/backend.h", "#include \"platform/headless/other.h\"\n");
    writeFile(root / "platform/sdl/window.cpp", "#include \"platform/headless/headless_display.h\"\n");
    writeFile(root / "host/exports.cpp", "#include \"display/device.h\"\n#include \"platform/sdl/sdl_display.h\"\n");
    writeFile(root / "display/device.cpp", "#include \"platform/display_driver.h\"\n#include \"host/settings.h\"\n");
    std::vector<std::string> bad = layerViolations(root);
    std::sort(bad.begin(), bad.end());
    const std::vector<std::string> expected = {
        "display/device.cpp includes host/settings.h",
        "gpu/a.cpp includes display/presentation.h",
        "gpu/a.cpp includes host/plugin_api.h",
        "host/exports.cpp includes platform/sdl/sdl_display.h",
        "platform/iface.cpp includes platform/headless/headless_display.h",
        "platform/iface.h includes platform/sdl/sdl_display.h",
        "platform/sdl/window.cpp includes platform/headless/headless_display.h",
        "raster/b.h includes <zlib.h>",
        "raster/b.h includes platform/message_box.h",
        "raster/deeper/c.cpp includes tools/trace_format.h",
    };
    EXPECT_EQ(bad, expected);
    fs::remove_all(root);
}

}  // namespace
