// Outputs that cannot be written: a full disk and a folder that refuses new files end the
// run with a message naming the file and status 1, never with a success; the inputs stay
// as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/answers.h"
#include "support/basins.h"
#include "support/disk.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"

using testing_support::Answers;
using testing_support::Output;
using testing_support::raw_basin_run;
using testing_support::SmallDisk;
using testing_support::TempRoot;
using testing_support::root_can_mount;

namespace {

void write_inputs(const TempRoot& root) { testing_support::write_raw_basin(root, "b", testing_support::line_basin(7)); }

std::map<std::string, std::string> inputs_of(const TempRoot& root) {
    std::map<std::string, std::string> m;
    for (const char* rel : {"b/net.raw", "b/net.txt", "b/dem_m2.raw", "b/dem_m2.txt"}) m[rel] = root.read(rel);
    return m;
}

// The answers of a run on the basin of b/ into output type `output`, per treatment, each of
// range 1 (exaggeration 1).
std::string quadr_norm(Output output) {
    return raw_basin_run(output).quadrants().normalised().range(1).confirm().exaggeration(1).text();
}
std::string moving_norm(Output output) {
    return raw_basin_run(output).moving_window().normalised().range(1).confirm().exaggeration(1).text();
}
std::string quadr_ascii() {
    return raw_basin_run(Output::ascii).quadrants().range(1).confirm().exaggeration(1).corner(0, 0).text();
}
// The river-length runs keep the answer at their end that no question reads, as they
// always had.
std::string river(Output output) {
    return raw_basin_run(output).river_length().range(1).confirm().left_over("1").text();
}
std::string river_ascii() {
    return raw_basin_run(Output::ascii).river_length().range(1).confirm().corner(1, 0).left_over("0").text();
}

// The files of a run of `answers` on a disk that takes everything: the complete ones.
std::map<std::string, std::string> complete_run(const std::string& answers) {
    TempRoot twin;
    write_inputs(twin);
    EXPECT_EQ(testing_support::run_scripted(answers).status, 0);
    return twin.contents();
}

// A failed run leaves only complete files: each one left is as the complete run wrote it,
// and the info file is gone (empty histograms and joint images, cut images and a partial
// info file stayed). `except` is the file the fault stood at.
void expect_only_complete_files(const TempRoot& root, const std::map<std::string, std::string>& complete,
                                const std::string& except = "") {
    const std::map<std::string, std::string> inputs = {{"b/net.raw", ""}, {"b/net.txt", ""}, {"b/dem_m2.raw", ""},
                                                       {"b/dem_m2.txt", ""}};
    for (const auto& [rel, bytes] : root.contents()) {
        if (inputs.count(rel) != 0 || rel == except) continue;
        ASSERT_EQ(complete.count(rel), 1u) << rel;
        EXPECT_TRUE(bytes == complete.at(rel)) << rel << " (" << bytes.size() << " bytes) is not complete";
    }
    EXPECT_FALSE(root.exists("b/r1_info.txt")) << "the info file of a failed run";
}

}  // namespace

// Every kind of output file in turn is a link to /dev/full: its writes or its close fail.
TEST(FailingOutput, AFullDiskUnderAnyOutputEndsTheRunWithItsName) {
    struct Case {
        std::string file;
        std::string answers;
    };
    const std::vector<Case> cases = {
        {"r1_info.txt", quadr_norm(Output::raw)},
        {"r1_talvex1.raw", quadr_norm(Output::raw)},
        {"r1_talvex2.txt", quadr_norm(Output::raw)},
        {"r1_talvex3_norm.raw", quadr_norm(Output::raw)},
        {"r1_talvex4_norm.txt", moving_norm(Output::raw)},
        {"r1_talvex1.xls", moving_norm(Output::raw)},
        {"r1_talvex_image.raw", quadr_norm(Output::raw)},
        {"r1_talvex_image.raw", moving_norm(Output::raw)},
        {"r1_talvex2.bmp", quadr_norm(Output::bmp)},
        {"r1_talvex4_norm.bmp", moving_norm(Output::bmp)},
        {"r1_talvex3.asc", quadr_ascii()},
        {"r1_river_length1.raw", river(Output::raw)},
        {"r1_river_length2.txt", river(Output::raw)},
        {"r1_river_length2_histo.xls", river(Output::raw)},
        {"r1_river_length1.bmp", river(Output::bmp)},
        {"r1_river_length2.asc", river_ascii()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " with " + c.answers);
        // The same run on a disk that takes everything: its files are the complete ones.
        const std::map<std::string, std::string> complete = complete_run(c.answers);
        TempRoot root;
        write_inputs(root);
        const auto before = inputs_of(root);
        ASSERT_EQ(::symlink("/dev/full", root.file("b/" + c.file).c_str()), 0) << std::strerror(errno);
        const auto r = testing_support::run_scripted(c.answers);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Cannot write the file c:\\images\\b\\" + c.file), std::string::npos) << r.out;
        EXPECT_EQ(inputs_of(root), before);
        expect_only_complete_files(root, complete, "b/" + c.file);
    }
}

// A pipe at an output name hung the run (inputs were checked, outputs not). A pipe or a
// socket there is now refused when the file would be created, and never opened: nothing
// reaches a reader that waits on the pipe.
TEST(FailingOutput, APipeOrSocketAtAnOutputNameIsRefusedUnopened) {
    struct Case {
        std::string file;
        bool socket;
        std::string answers;
    };
    const std::vector<Case> cases = {
        {"r1_talvex1.xls", false, quadr_norm(Output::raw)},
        {"r1_talvex_image.raw", false, moving_norm(Output::raw)},
        {"r1_talvex2_norm.txt", false, quadr_norm(Output::raw)},
        {"r1_talvex2.bmp", false, quadr_norm(Output::bmp)},
        {"r1_talvex3.asc", false, quadr_ascii()},
        {"r1_river_length1.raw", false, river(Output::raw)},
        {"r1_river_length2_histo.xls", true, river(Output::raw)},
        {"r1_talvex4_norm.bmp", true, moving_norm(Output::bmp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " with " + c.answers);
        TempRoot root;
        write_inputs(root);
        const auto before = inputs_of(root);
        const std::string at = root.file("b/" + c.file);
        int reader = -1;
        int sock = -1;
        if (c.socket) {
            sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(at.size(), sizeof addr.sun_path);
            std::memcpy(addr.sun_path, at.c_str(), at.size() + 1);
            ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
        } else {
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);  // a reader waiting on it
            ASSERT_GE(reader, 0);
        }
        const auto r = testing_support::run_scripted(c.answers);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Cannot create the file c:\\images\\b\\" + c.file + ": it is a pipe or a socket, not a file"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(inputs_of(root), before);
        struct stat st {};
        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(c.socket ? S_ISSOCK(st.st_mode) : S_ISFIFO(st.st_mode));
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written to it
            ::close(reader);
        }
        if (sock >= 0) ::close(sock);
    }
}

// The same through the real executable: the shell sees status 1.
TEST(FailingOutput, TheProgramExitsWithStatusOneOnAFullDisk) {
    TempRoot root;
    write_inputs(root);
    ASSERT_EQ(::symlink("/dev/full", root.file("b/r1_talvex1.xls").c_str()), 0);
    const auto r = testing_support::run_binary(quadr_norm(Output::raw), root.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot write the file c:\\images\\b\\r1_talvex1.xls: No space left on device"),
              std::string::npos)
        << r.out;
}

// An output whose folder cannot take it: a generic name through a plain file ("x/r1" with x
// a file) works for every user, root included.
TEST(FailingOutput, AnOutputThatCannotBeCreatedEndsTheRunWithItsName) {
    TempRoot root;
    write_inputs(root);
    root.write("b/x", "not a folder");
    const auto before = inputs_of(root);
    const auto r = testing_support::run_scripted(testing_support::raw_basin_answers()
                                                     .generic("x/r1")
                                                     .output(Output::raw)
                                                     .grey(255)
                                                     .quadrants()
                                                     .normalised()
                                                     .range(1)
                                                     .confirm()
                                                     .exaggeration(1)
                                                     .text());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot create the file c:\\images\\b\\x/r1_info.txt: Not a directory"), std::string::npos)
        << r.out;
    EXPECT_EQ(inputs_of(root), before);
    EXPECT_EQ(root.read("b/x"), "not a folder");
}

// A read-only folder. Root ignores permission bits, so as root the folder is a tmpfs
// remounted read-only; other users get a folder without write permission.
TEST(FailingOutput, AReadOnlyFolderEndsTheRunWithTheFileNamed) {
    TempRoot root;
    std::unique_ptr<SmallDisk> disk;
    if (::geteuid() == 0) {
        if (!root_can_mount()) GTEST_SKIP() << "running as root without the right to mount a tmpfs";
        disk = std::make_unique<SmallDisk>(root.file("b"), "size=64k");
        ASSERT_TRUE(disk->mounted());
    }
    write_inputs(root);
    const auto before = inputs_of(root);
    if (disk) {
        ASSERT_TRUE(disk->make_read_only()) << std::strerror(errno);
    } else {
        ASSERT_EQ(::chmod(root.file("b").c_str(), 0555), 0);
    }
    const auto r = testing_support::run_scripted(quadr_norm(Output::raw));
    if (!disk) ::chmod(root.file("b").c_str(), 0755);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot create the file c:\\images\\b\\r1_info.txt"), std::string::npos) << r.out;
    EXPECT_EQ(inputs_of(root), before);
}

// A real full disk: a tmpfs of a few pages fills up somewhere among the outputs. Whatever
// file meets it, the run names it and fails; it never reports success.
TEST(FailingOutput, ASmallDiskThatFillsUpEndsTheRunWithTheFileNamed) {
    if (!root_can_mount()) GTEST_SKIP() << "needs root with the right to mount a tmpfs";
    for (const std::string& a : {quadr_norm(Output::raw), moving_norm(Output::bmp), quadr_ascii()}) {
        SCOPED_TRACE(a);
        const std::map<std::string, std::string> complete = complete_run(a);
        TempRoot root;
        SmallDisk disk(root.file("b"), "size=24k");
        ASSERT_TRUE(disk.mounted());
        write_inputs(root);
        const auto before = inputs_of(root);
        const auto r = testing_support::run_scripted(a);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(" the file c:\\images\\b\\r1_"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
        EXPECT_EQ(inputs_of(root), before);
        expect_only_complete_files(root, complete);
    }
}
