// The answers builder of the tests' support library: the texts it writes for the dialogue's
// questions in order and on each of its branches, and the answers it refuses to place.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/answers.h"
#include "support/basins.h"

using testing_support::Answers;
using testing_support::Output;
using testing_support::Unit;

namespace {

Answers raw_basin() { return testing_support::raw_basin_answers().generic("r1"); }

}  // namespace

TEST(AnswersBuilder, WritesTheAnswersInTheDialoguesOrder) {
    EXPECT_EQ(Answers()
                  .folder("b")
                  .network_raw("net")
                  .dem_raw32("dem", Unit::decimetres)
                  .generic("r1")
                  .output(Output::raw)
                  .grey(255)
                  .quadrants()
                  .normalised()
                  .range(8)
                  .confirm()
                  .exaggeration(2)
                  .text(),
              "b net 0 dem 0 1 1 r1 0 255 1 1 0 0 8 1 2\n");
    // The calls' order is free but for a range and its confirmation: the text follows the
    // questions.
    EXPECT_EQ(Answers()
                  .exaggeration(2)
                  .grey(255)
                  .folder("b")
                  .range(8)
                  .confirm()
                  .normalised()
                  .quadrants()
                  .output(Output::raw)
                  .generic("r1")
                  .dem_raw32("dem", Unit::decimetres)
                  .network_raw("net")
                  .text(),
              "b net 0 dem 0 1 1 r1 0 255 1 1 0 0 8 1 2\n");
    EXPECT_EQ(Answers().folder("a").network_raw("net").dem_raw16("dem", Unit::decimetres).generic("run").lines(),
              "a\nnet\n0\ndem\n0\n0\n1\nrun\n");
    EXPECT_EQ(raw_basin().list(), (std::vector<std::string>{"b", "net", "0", "dem", "0", "0", "0", "r1"}));
    EXPECT_EQ(Answers().text(), "");
}

TEST(AnswersBuilder, AsksOnlyWhatTheDialogueAsks) {
    // River length: no explanation, method, normalisation nor exaggeration.
    EXPECT_EQ(raw_basin().output(Output::raw).grey(255).river_length().range(5).confirm().text(),
              "b net 0 dem 0 0 0 r1 0 255 0 5 1\n");
    // ASCII output: no normalisation, and the corner when no input is a grid.
    EXPECT_EQ(raw_basin().output(Output::ascii).grey(255).moving_window().explained().range(1).confirm().exaggeration(1)
                  .corner(0, 0.5).text(),
              "b net 0 dem 0 0 0 r1 2 255 1 0 1 1 1 1 0 0.5\n");
    EXPECT_EQ(Answers().folder("b").network_ascii("net").dem_ascii("dem").generic("r1").output(Output::ascii).grey(255)
                  .river_length().range(1).confirm().text(),
              "b net 2 dem 1 r1 2 255 0 1 1\n");
    // Typed descriptors, the DEM's pixel size, a BMP network.
    EXPECT_EQ(Answers().folder("b").network_raw("net").network_size(5, 5, 10).dem_raw16("dem", Unit::millimetres)
                  .dem_size(5, 5, "10").text(),
              "b net 0 5 5 10 dem 0 0 5 5 10 3\n");
    EXPECT_EQ(Answers().folder("b").network_bmp("net").dem_raw32("dem", Unit::metres).dem_pixel_size(12.5).text(),
              "b net 1 dem 0 1 12.5 0\n");
    // A rejected window side, and answers left over after the last question.
    EXPECT_EQ(raw_basin()
                  .output(Output::bmp)
                  .grey(7)
                  .river_length()
                  .range(2)
                  .reject()
                  .range(3)
                  .confirm()
                  .left_over("1 2")
                  .text(),
              "b net 0 dem 0 0 0 r1 1 7 0 2 0 3 1 1 2\n");
    // The answers end at the first question left open.
    EXPECT_EQ(raw_basin().output(Output::raw).grey(255).quadrants().text(), "b net 0 dem 0 0 0 r1 0 255 1 1 0\n");
    EXPECT_EQ(raw_basin().output(Output::raw).grey(255).river_length().range(2).text(),
              "b net 0 dem 0 0 0 r1 0 255 0 2\n");
    EXPECT_EQ(Answers().folder("b").network_raw("net").text(), "b net 0\n");
}

TEST(AnswersBuilder, WritesRealsAsTheyReadBack) {
    EXPECT_EQ(raw_basin()
                  .output(Output::raw)
                  .grey(255)
                  .quadrants()
                  .normalised(false)
                  .range(1)
                  .confirm()
                  .exaggeration(1.5)
                  .text(),
              "b net 0 dem 0 0 0 r1 0 255 1 1 0 1 1 1 1.5\n");
    EXPECT_EQ(raw_basin().output(Output::raw).grey(255).quadrants().normalised(false).range(1).confirm()
                  .exaggeration(0.0001).text(),
              "b net 0 dem 0 0 0 r1 0 255 1 1 0 1 1 1 0.0001\n");
    EXPECT_EQ(raw_basin()
                  .output(Output::ascii)
                  .grey(255)
                  .river_length()
                  .range(1)
                  .confirm()
                  .corner(612345.75, "4501234.5")
                  .text(),
              "b net 0 dem 0 0 0 r1 2 255 0 1 1 612345.75 4501234.5\n");
    EXPECT_EQ(raw_basin().output(Output::raw).grey(255).quadrants().normalised(false).range(1).confirm()
                  .exaggeration(1e300).text(),
              "b net 0 dem 0 0 0 r1 0 255 1 1 0 1 1 1 1e+300\n");
    EXPECT_EQ(raw_basin().output(Output::raw).grey(255).quadrants().normalised(false).range(1).confirm()
                  .exaggeration("1e300").text(),
              "b net 0 dem 0 0 0 r1 0 255 1 1 0 1 1 1 1e300\n");
}

TEST(AnswersBuilder, RefusesAnswersTheDialogueNeverReads) {
    // Questions the dialogue does not ask on these branches.
    EXPECT_THROW(raw_basin().output(Output::ascii).grey(255).quadrants().normalised().text(), std::logic_error);
    EXPECT_THROW(raw_basin().output(Output::raw).grey(255).river_length().normalised().text(), std::logic_error);
    EXPECT_THROW(raw_basin().output(Output::raw).grey(255).river_length().range(1).confirm().exaggeration(2).text(),
                 std::logic_error);
    EXPECT_THROW(raw_basin().output(Output::raw).grey(255).river_length().range(1).confirm().corner(0, 0).text(),
                 std::logic_error);
    EXPECT_THROW(Answers().folder("b").network_ascii("net").dem_raw16("dem", Unit::metres).generic("r1")
                     .output(Output::ascii).grey(255).river_length().range(1).confirm().corner(0, 0).text(),
                 std::logic_error);
    EXPECT_THROW(Answers().folder("b").network_bmp("net").network_size(1, 1, 1).text(), std::logic_error);
    EXPECT_THROW(Answers().folder("b").network_raw("net").dem_ascii("dem").dem_pixel_size(10).text(), std::logic_error);
    EXPECT_THROW(raw_basin().output(Output::raw).grey(255).river_length().explained().text(), std::logic_error);
    // Answers after a question left open could never be read where they belong.
    EXPECT_THROW(Answers().folder("b").dem_raw16("dem", Unit::metres).text(), std::logic_error);
    EXPECT_THROW(raw_basin().grey(255).text(), std::logic_error);
    EXPECT_THROW(raw_basin().output(Output::raw).grey(255).quadrants().range(1).text(), std::logic_error);
    EXPECT_THROW(raw_basin().output(Output::raw).grey(255).river_length().range(1).left_over("1").text(),
                 std::logic_error);
    // A range needs its confirmation before another, and a confirmation its range.
    EXPECT_THROW(Answers().range(1).range(2), std::logic_error);
    EXPECT_THROW(Answers().confirm(), std::logic_error);
    EXPECT_THROW(Answers().range(1).confirm().reject(), std::logic_error);
}
