// A realistic generated installation for the benchmarks.
#include "installation.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace vexmks {
namespace bench {

// Creates the parent folders first, so callers can write into a tree that does not exist yet. A
// folder that cannot be made throws from create_directories.
void writeText(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode writes each "\n" as the single byte given, and trunc replaces an earlier file of
    // the same name instead of adding to it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string makeTempFolder(const char *tag) {
    std::random_device rd;
    for (;;) {
        char name[96];
        // The buffer leaves room for a tag of up to 73 characters. A longer one would push out the
        // random digits at the end, and with them what makes one name differ from the next.
        std::snprintf(name, sizeof name, "vexmks-bench-%s-%08x", tag, static_cast<unsigned>(rd()));
        fs::path p = fs::temp_directory_path() / name;
        std::error_code ec;
        // create_directory returns true only when this call made the folder, so a name that is
        // already taken leads to another draw and two runs never share a folder.
        if (fs::create_directory(p, ec)) return p.string();
    }
}

std::string binFolder(const std::string &root) {
    return root + "/tools/pcb/bin";
}

// The error_code overload reports trouble through ec, which is dropped here, so a folder that is
// already gone or cannot be fully deleted does not end the benchmark.
void removeFolder(const std::string &path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void useInstallation(const std::string &root) {
    std::string home = root + "/home";
    fs::create_directories(home);
    plat::setProcessEnv("HOME", home.c_str());
    // PATH is replaced, not extended: the generated bin folder is searched first, and nothing from
    // the caller's own PATH remains except the two system folders.
    std::string path = binFolder(root) + ":/usr/bin:/bin";
    plat::setProcessEnv("PATH", path.c_str());
}

namespace {

// Five environment files, about 300 lines in all, in the shape that sites
// write: comments, search lists, sourced site and user files, conditions.
int countLines(const std::string &text) {
    int n = 0;
    // Adds one per newline, so a last line without one would not count; the environment texts
    // built below all end in a newline.
    for (char c : text) n += c == '\n';
    return n;
}

// Returns the number of lines written.
int writeEnvChain(const std::string &text, int scale) {
    std::string env =
        "# installation environment\n"
        "set ZRSPATH $morvane_install_dir/text\n"
        "set UNITSPATH $morvane_install_dir/text\n";
    // At scale 1 this file has 67 lines: 3 at the head, 56 settings, 7 group comments (i = 0, 8,
    // ... 48) and the source line. The four chained files add 54, 54, 54 and 53, which makes 282.
    for (int i = 0; i < 56 * scale; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "set INSTALL_SETTING_%d value_%d\n", i, i);
        env += line;
        if (i % 8 == 0) env += "# group of settings\n";
    }
    env += "source -q $morvane_install_dir/text/env2\n";
    writeText(text + "/env", env);
    int lines = countLines(env);

    // The order here is the order of the chain: each file sources the name after its own.
    const char *names[] = {"env2", "env3", "env4", "env5"};
    for (int f = 0; f < 4; ++f) {
        std::string body = "# chained environment file\n";
        for (int i = 0; i < 52 * scale; ++i) {
            char line[200];
            switch (i % 4) {
                case 0: std::snprintf(line, sizeof line, "set F%d_LIST_%d a%d b%d c%d\n", f, i, i, i, i); break;
                // i - 1 is the number of the list that case 0 set one line earlier, so the
                // variable tested is one the file has defined. Changing the order of the cases
                // would break that pairing.
                case 1: std::snprintf(line, sizeof line, "ifvar F%d_LIST_%d \"set F%d_SEEN_%d 1\"\n", f, i - 1, f, i); break;
                case 2: std::snprintf(line, sizeof line, "set F%d_PATH_%d $morvane_install_dir/lib%d\n", f, i, i); break;
                default: std::snprintf(line, sizeof line, "set F%d_TEXT_%d \"some text %d\"\n", f, i, i); break;
            }
            body += line;
        }
        // The last file sources nothing, which ends the chain and keeps names[f + 1] inside the
        // array.
        if (f < 3) body += std::string("source -q $morvane_install_dir/text/") + names[f + 1] + "\n";
        writeText(text + "/" + names[f], body);
        lines += countLines(body);
    }
    return lines;
}

std::vector<std::string> writeCatalogue(const std::string &text, int scale) {
    std::vector<std::string> types;
    std::string cat = "# file-type catalogue\n"
                      "ENVPROG:MSG=Environment file:NOEXP:\n"
                      "UNITS:MSG=Unit aliases:NAME=UNITS:PATH=UNITSPATH:NOEXP:\n"
                      "TEMP:NOEXP:\n";
    types.push_back("ENVPROG");
    types.push_back("UNITS");
    types.push_back("TEMP");
    // The three fixed types above count towards the total, so 400 * scale - 3 generated ones bring
    // it to 400 * scale.
    for (int i = 0; i < 400 * scale - 3; ++i) {
        char line[300];
        // The remainders vary the records: i = 15 gives TYPE015 with REVS#7 and both NOSPACE and
        // MATCHEXT, while i = 1 gives REVS#2 and neither flag.
        std::snprintf(line, sizeof line,
                      "TYPE%03d:MSG=Design file %d:EXT=e%03d:EXTALT=b%03d;o%03d:PATH=DESIGNPATH:REVS#%d:%s%s\n",
                      i, i, i, i, i, 1 + i % 9, i % 3 == 0 ? "NOSPACE:" : "", i % 5 == 0 ? "MATCHEXT:" : "");
        cat += line;
        if (i % 50 == 0) cat += "# a group of types\n";
        char name[16];
        std::snprintf(name, sizeof name, "TYPE%03d", i);
        types.push_back(name);
    }
    // A path definition, not a type, so it is left out of the returned names and of
    // catalogueEntries.
    cat += "DESIGNPATH=.\n";
    writeText(text + "/fileops.txt", cat);
    return types;
}

// A name of letters only (digits in a unit word are its exponent): two
// letters up to 676, then as many as the number needs.
std::string letters(int i) {
    std::string s;
    // Writes n in base 26 with A as zero, lowest digit first, inserting each at the front: 0 gives
    // "AA", 27 gives "BB", 676 gives "BAA". Different numbers therefore give different names.
    for (int n = i, width = 0; n > 0 || width < 2; n /= 26, ++width) s.insert(s.begin(), static_cast<char>('A' + n % 26));
    return s;
}

// About 200 aliases: OHM and its prefixed forms, then families built on
// each other up to four levels deep. Returns the names defined.
std::vector<std::string> writeUnits(const std::string &text, int scale) {
    // Has to name the same aliases as the text below, since callers build quantities from this
    // list and not from the file.
    std::vector<std::string> names = {"OHM", "INCH", "MIL", "MM", "DEGF", "HZ", "KHZ",
                                      "FARAD", "HENRY", "LEVELA", "LEVELB", "LEVELC", "LEVELD"};
    std::string u = "# unit aliases\n"
                    "OHM DIMENSIONLESS\n"
                    "INCH 0.0254METER\n"
                    "MIL 0.001INCH\n"
                    "MM 0.001METER\n"
                    "DEGF 0.5555555555555556DEGC\n"
                    "HZ /SECOND\n"
                    "KHZ 1000HZ\n"
                    "FARAD SECOND/OHM\n"
                    "HENRY OHM-SECOND\n"
                    "LEVELA 1000OHM\n"
                    "LEVELB 2LEVELA\n"
                    "LEVELC 5LEVELB\n"
                    "LEVELD 10LEVELC\n";
    static const char *const kFamily[4] = {"RES", "CAP", "IND", "NET"};
    static const char *const kBase[4] = {"OHM", "FARAD", "HENRY", "LEVELB"};
    for (int i = 0; i < 188 * scale; ++i) {
        std::string name = kFamily[i % 4] + letters(i);
        // For i = 3 this writes "NETAD 4LEVELB", which comes to 8000 OHM through LEVELB and
        // LEVELA.
        u += name + " " + std::to_string(i + 1) + kBase[i % 4] + "\n";
        names.push_back(name);
    }
    writeText(text + "/UNITS", u);
    return names;
}

}  // namespace

Installation writeInstallation(const std::string &root, const InstallationSize &size) {
    std::string bin = binFolder(root);
    writeText(bin + "/pcb.exe", "#!/bin/sh\nexit 0\n");
    writeText(bin + "/sys_root.exe", "#!/bin/sh\nexit 0\n");
    // writeText makes an ordinary file; the execute permission added here lets a shell or a PATH
    // search run the stub.
    fs::permissions(bin + "/pcb.exe", fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(bin + "/sys_root.exe", fs::perms::owner_all, fs::perm_options::add);
    std::string text = root + "/share/pcb/text";
    Installation inst;
    inst.envLines = writeEnvChain(text, size.env);
    inst.aliases = writeUnits(text, size.units);
    inst.types = writeCatalogue(text, size.catalogue);
    inst.catalogueEntries = static_cast<int>(inst.types.size());
    return inst;
}

}  // namespace bench
}  // namespace vexmks
