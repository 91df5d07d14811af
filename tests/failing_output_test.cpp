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

#include "support/basins.h"
#include "support/disk.h"
#include "support/runs.h"
#include "support/shell.h"
#include "support/temp_root.h"


using testing_support::SmallDisk;
using testing_support::TempRoot;
using testing_support::root_can_mount;

namespace {

void write_inputs(const TempRoot& root) {
    root.write("b/net.raw", testing_support::line_network(7));
    root.write("b/net.txt", "7\n7\n1\n0\n255\n10.000000\n");
    std::string dem;
    for (int k = 0; k < 49; ++k) dem += std::string{static_cast<char>(100 + k), '\0'};
    root.write("b/dem_m2.raw", dem);
    root.write("b/dem_m2.txt", "7\n7\n2\n100\n148\n10\n");
}

std::map<std::string, std::string> inputs_of(const TempRoot& root) {
    std::map<std::string, std::string> m;
    for (const char* rel : {"b/net.raw", "b/net.txt", "b/dem_m2.raw", "b/dem_m2.txt"}) m[rel] = root.read(rel);
    return m;
}

// Answers for folder b, raw network and 16-bit DEM, generic name r1, then per treatment.
std::string answers(int output, const std::string& treatment) {
    return "b net 0 dem 0 0 0 r1 " + std::to_string(output) + " 255 " + treatment + "\n";
}
const std::string kQuadrNorm = "1 1 0 0 1 1 1";   // quadrants, normalised images, range 1
const std::string kMovingNorm = "1 1 1 0 1 1 1";  // moving window, normalised images
const std::string kQuadrAscii = "1 1 0 1 1 1 0 0"; // quadrants, then X_min, Y_min
const std::string kRiver = "0 1 1 1";
const std::string kRiverAscii = "0 1 1 1 0 0";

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
        {"r1_info.txt", answers(0, kQuadrNorm)},
        {"r1_talvex1.raw", answers(0, kQuadrNorm)},
        {"r1_talvex2.txt", answers(0, kQuadrNorm)},
        {"r1_talvex3_norm.raw", answers(0, kQuadrNorm)},
        {"r1_talvex4_norm.txt", answers(0, kMovingNorm)},
        {"r1_talvex1.xls", answers(0, kMovingNorm)},
        {"r1_talvex_image.raw", answers(0, kQuadrNorm)},
        {"r1_talvex_image.raw", answers(0, kMovingNorm)},
        {"r1_talvex2.bmp", answers(1, kQuadrNorm)},
        {"r1_talvex4_norm.bmp", answers(1, kMovingNorm)},
        {"r1_talvex3.asc", answers(2, kQuadrAscii)},
        {"r1_river_length1.raw", answers(0, kRiver)},
        {"r1_river_length2.txt", answers(0, kRiver)},
        {"r1_river_length2_histo.xls", answers(0, kRiver)},
        {"r1_river_length1.bmp", answers(1, kRiver)},
        {"r1_river_length2.asc", answers(2, kRiverAscii)},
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
        {"r1_talvex1.xls", false, answers(0, kQuadrNorm)},
        {"r1_talvex_image.raw", false, answers(0, kMovingNorm)},
        {"r1_talvex2_norm.txt", false, answers(0, kQuadrNorm)},
        {"r1_talvex2.bmp", false, answers(1, kQuadrNorm)},
        {"r1_talvex3.asc", false, answers(2, kQuadrAscii)},
        {"r1_river_length1.raw", false, answers(0, kRiver)},
        {"r1_river_length2_histo.xls", true, answers(0, kRiver)},
        {"r1_talvex4_norm.bmp", true, answers(1, kMovingNorm)},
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
    const auto r = testing_support::run_binary(answers(0, kQuadrNorm), root.path());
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
    const auto r = testing_support::run_scripted("b net 0 dem 0 0 0 x/r1 0 255 1 1 0 0 1 1 1\n");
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
    const auto r = testing_support::run_scripted(answers(0, kQuadrNorm));
    if (!disk) ::chmod(root.file("b").c_str(), 0755);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot create the file c:\\images\\b\\r1_info.txt"), std::string::npos) << r.out;
    EXPECT_EQ(inputs_of(root), before);
}

// A real full disk: a tmpfs of a few pages fills up somewhere among the outputs. Whatever
// file meets it, the run names it and fails; it never reports success.
TEST(FailingOutput, ASmallDiskThatFillsUpEndsTheRunWithTheFileNamed) {
    if (!root_can_mount()) GTEST_SKIP() << "needs root with the right to mount a tmpfs";
    for (const std::string& a : {answers(0, kQuadrNorm), answers(1, kMovingNorm), answers(2, kQuadrAscii)}) {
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
