// The folders of src/ include one another only as src/include_rules.txt allows, and each row allows
// only what its folder uses. The checker reads every #include "..." of every source under src/ and
// reports the file, the line and the rule, then every row that allows more than its folder includes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;

using Rules = std::map<std::string, std::set<std::string>>;

// The table is handed back together with the faults, so the test of the real tree can also check
// the shape of the table itself.
struct Checked {
    Rules rules;
    std::vector<std::string> faults;  // "file:line: what is wrong"
};

// The set keeps the names sorted, so the text does not depend on their order in the row. An empty
// row shows as "(nothing)" in the message that quotes the rule.
std::string join(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "(nothing)" : out;
}

// Adds what it finds wrong to `faults` and goes on, so one bad row does not hide the next. A row
// that is refused is left out of the table, and the files of its folder are then reported as
// having no row.
Rules read_rules(const fs::path& file, std::vector<std::string>& faults) {
    Rules rules;
    std::ifstream in(file);
    if (!in) {
        faults.push_back(file.string() + ": cannot be read");
        return rules;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The comment is cut off before the test for a blank line, so a line with nothing but a
        // comment counts as blank.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        auto colon = line.find(':');
        std::istringstream head(line.substr(0, colon));
        std::string folder;
        head >> folder;
        // Without a colon `head` holds the whole line, so a folder may have been read all the
        // same; the colon must be tested before `colon + 1` is used below. A second row for the
        // same folder is refused rather than merged with the first.
        if (colon == std::string::npos || folder.empty() || rules.contains(folder)) {
            faults.push_back(file.string() + ":" + std::to_string(number) +
                             ": not a row \"folder: folders\"");
            continue;
        }
        std::istringstream tail(line.substr(colon + 1));
        // The row is made even if no name follows the colon. "base:" thus gives a known folder
        // that may include nothing, which differs from a folder without a row.
        std::set<std::string>& allowed = rules[folder];
        for (std::string name; tail >> name;)
            allowed.insert(name);
    }
    return rules;
}

// Works in three steps: reads the table, checks the includes of each file against it while noting
// in `used` which permissions were needed, then looks for rows that allow more than that.
Checked check_tree(const fs::path& src) {
    Checked out;
    out.rules = read_rules(src / "include_rules.txt", out.faults);
    // Only the quoted form matches, so system headers are passed over. Spaces are allowed before
    // and after the hash, and the first group is the path between the quotes.
    const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h"))
            files.push_back(entry.path());
    }
    // A directory is walked in no fixed order. Sorting makes the report the same on each run, and
    // the test of the planted faults compares the list in order.
    std::sort(files.begin(), files.end());
    Rules used;  // folder -> the other folders its files include, as their rows allow
    for (const fs::path& file : files) {
        const fs::path relative = fs::relative(file, src);
        const std::string shown = "src/" + relative.generic_string();
        // The whole relative path is compared, so a main.cpp inside a folder is an ordinary file
        // of that folder.
        const bool entry_point = relative == "main.cpp";
        // For a file directly in src/ the first part is the file name itself, so that case has to
        // be sorted out before the name is looked up as a folder.
        const std::string folder = relative.begin()->string();
        if (relative.has_parent_path() == false && !entry_point) {
            out.faults.push_back(shown + ": stands directly in src/ (only main.cpp may)");
            continue;
        }
        // Skipping the file here also guards `out.rules[folder]` below, which would otherwise add
        // an empty row for the unknown folder.
        if (!entry_point && !out.rules.contains(folder)) {
            out.faults.push_back(shown + ": the folder " + folder + " has no row in include_rules.txt");
            continue;
        }
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, include_line))
                continue;
            const std::string where = shown + ":" + std::to_string(number) + ": ";
            const fs::path target = m[1].str();
            if (!target.has_parent_path()) {
                out.faults.push_back(where + "\"" + target.string() + "\" names no folder");
                continue;
            }
            // The path is looked up from src/, not from the folder of the including file.
            if (!fs::exists(src / target)) {
                out.faults.push_back(where + "\"" + target.string() + "\" is not a file under src/");
                continue;
            }
            const std::string to = target.begin()->string();
            if (entry_point) {
                if (to != "app")
                    out.faults.push_back(where + "main.cpp may include app only, not " + to);
                continue;
            }
            // A folder may include its own files without a row saying so. Such includes are not
            // noted in `used`, so a row that names its own folder would be reported as too wide.
            if (to == folder)
                continue;
            if (out.rules[folder].contains(to)) {
                used[folder].insert(to);
                continue;
            }
            out.faults.push_back(where + folder + " may not include " + to + " (rule \"" + folder + ": " +
                                 join(out.rules[folder]) + "\")");
        }
    }
    // A row wider than its folder's includes would let the next wrong include pass unnoticed.
    const std::string table = "src/include_rules.txt: ";
    for (const auto& [folder, allowed] : out.rules) {
        // A row without a folder gives this one fault; going on would add another for each name in
        // the row.
        if (!fs::is_directory(src / folder)) {
            out.faults.push_back(table + "the row of " + folder + " names no folder under src/");
            continue;
        }
        for (const std::string& other : allowed) {
            if (!used[folder].contains(other))
                out.faults.push_back(table + folder + " allows " + other + " but includes none of it");
        }
    }
    return out;
}

std::string listed(const std::vector<std::string>& faults) {
    std::string out;
    for (const std::string& f : faults)
        out += f + "\n";
    return out;
}

TEST(IncludeRules, SourceTreeKeepsTheFolderTable) {
    Checked checked = check_tree(fs::path(VTX_SOURCE_DIR) / "src");
    EXPECT_TRUE(checked.faults.empty()) << listed(checked.faults);
    // The table is the architecture: base and app at its ends, nothing including app.
    EXPECT_TRUE(checked.rules["base"].empty());
    EXPECT_EQ(checked.rules["platform"], std::set<std::string>{"base"});
    EXPECT_EQ(checked.rules["config"], std::set<std::string>{"base"});
    for (const auto& [folder, allowed] : checked.rules) {
        EXPECT_FALSE(allowed.contains("app")) << folder;
        if (folder != "app") {
            EXPECT_FALSE(allowed.contains("commands")) << folder << ": only app includes commands";
        }
    }
    // No two folders may allow each other, and a folder that lists itself fails here too. Looking
    // up a name without a row adds an empty one during the loop, which a std::map permits without
    // disturbing its iterators.
    for (const auto& [folder, allowed] : checked.rules)
        for (const std::string& other : allowed)
            EXPECT_FALSE(checked.rules[other].contains(folder)) << folder << " and " << other;
    // Nor round a longer way: no folder reaches itself through the rows.
    for (const auto& [folder, allowed] : checked.rules) {
        // The walk starts from what the folder allows and not from the folder itself, so finding
        // the folder in `reached` proves a circle. With rows a: b, b: c and c: a, the walk from a
        // reaches b, c and then a.
        std::set<std::string> reached;
        std::vector<std::string> next(allowed.begin(), allowed.end());
        while (!next.empty()) {
            const std::string at = next.back();
            next.pop_back();
            // A name already seen is not followed again; without this a circle would keep the loop
            // running for ever.
            if (!reached.insert(at).second)
                continue;
            if (auto row = checked.rules.find(at); row != checked.rules.end())
                next.insert(next.end(), row->second.begin(), row->second.end());
        }
        EXPECT_FALSE(reached.contains(folder)) << folder << " reaches itself";
    }
}

// A small tree with one planted fault of each kind.
TEST(IncludeRules, ReportsEveryBrokenRuleWithFileAndLine) {
    test::ScratchDir dir;
    const fs::path src = dir.path() / "src";
    auto write = [&](const fs::path& relative, const std::string& text) {
        fs::create_directories((src / relative).parent_path());
        std::ofstream(src / relative) << text;
    };
    // Plants two faults in the table: `ghost` has no folder, and `app` allows base although its
    // one header includes only config and platform.
    write("include_rules.txt", "base:\nplatform: base\nconfig: base\napp: base platform config\nghost: base\n");
    write("main.cpp", "#include \"app/app.hpp\"\n#include \"base/a.hpp\"\n");
    write("app/app.hpp", "#include \"config/c.hpp\"\n#include \"platform/p.hpp\"\n");
    write("base/a.hpp", "#include <vector>\n#include \"base/b.hpp\"\n");
    write("base/b.hpp", "");
    write("config/c.hpp", "#include \"base/a.hpp\"\n");
    write("platform/p.hpp", "#include \"base/a.hpp\"\n\n  #  include \"config/c.hpp\"\n");
    write("platform/q.cpp", "#include \"p.hpp\"\n#include \"platform/missing.hpp\"\n");
    write("loose.cpp", "");
    // The file is empty and still reported, because the row is looked for before the file is
    // opened.
    write("extra/e.hpp", "");

    Checked checked = check_tree(src);
    // The faults of the files come first, in the order of their sorted paths, then those of the
    // table in the order of its folder names.
    const std::vector<std::string> expected = {
        "src/extra/e.hpp: the folder extra has no row in include_rules.txt",
        "src/loose.cpp: stands directly in src/ (only main.cpp may)",
        "src/main.cpp:2: main.cpp may include app only, not base",
        "src/platform/p.hpp:3: platform may not include config (rule \"platform: base\")",
        "src/platform/q.cpp:1: \"p.hpp\" names no folder",
        "src/platform/q.cpp:2: \"platform/missing.hpp\" is not a file under src/",
        "src/include_rules.txt: app allows base but includes none of it",
        "src/include_rules.txt: the row of ghost names no folder under src/",
    };
    EXPECT_EQ(checked.faults, expected) << listed(checked.faults);
}

}  // namespace
}  // namespace vtx
