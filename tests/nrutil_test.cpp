// Row-pointer matrices and vectors, every element type: zero at birth, one separate block
// per row, null for sizes below 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "LIB/NRUTIL.h"

namespace {

// Wraps each allocator and its matching release function in a type, so that one test body runs for
// every element type. The typed suites take these wrappers as TypeParam, build a matrix or vector
// through make(), check its contents and hand it back through release(). Pairing the two functions
// in one type keeps memory from being released by the function of another element type.
template <typename T, T** (*Make)(int, int), void (*Free)(T**, int)>
struct MatrixFamily {
    using Elem = T;
    // Columns first, then lines; swapping them would go unnoticed with a square shape, which is
    // why most shapes are not square.
    static T** make(int nb_col, int nb_lig) { return Make(nb_col, nb_lig); }
    static void release(T** m, int nb_lig) { Free(m, nb_lig); }
};

// The same wrapper for vectors, whose release function needs no size.
template <typename T, T* (*Make)(int), void (*Free)(T*)>
struct VectorFamily {
    using Elem = T;
    static T* make(int n) { return Make(n); }
    static void release(T* v) { Free(v); }
};

using Matrices = ::testing::Types<
    MatrixFamily<float, fmatrice, frfmatrice>, MatrixFamily<unsigned char, ucmatrice, frucmatrice>,
    MatrixFamily<unsigned short, usmatrice, frusmatrice>, MatrixFamily<short, smatrice, frsmatrice>,
    MatrixFamily<int, imatrice, frimatrice>, MatrixFamily<double, dmatrice, frdmatrice>,
    MatrixFamily<long double, ldmatrice, frldmatrice>>;

using Vectors = ::testing::Types<
    VectorFamily<float, fvecteur, frfvecteur>, VectorFamily<unsigned char, ucvecteur, frucvecteur>,
    VectorFamily<unsigned short, usvecteur, frusvecteur>, VectorFamily<short, svecteur, frsvecteur>,
    VectorFamily<int, ivecteur, frivecteur>, VectorFamily<double, dvecteur, frdvecteur>>;

// (columns, lines): the allocators take the column count first.
const std::vector<std::pair<int, int>> kShapes = {{1, 1}, {4, 3}, {3, 4}, {17, 1}, {1, 9}, {33, 7}};

// Empty because the tests share no state; typed suites need a class template to attach to.
template <typename F>
class NrutilMatrix : public ::testing::Test {};
TYPED_TEST_SUITE(NrutilMatrix, Matrices);

template <typename F>
class NrutilVector : public ::testing::Test {};
TYPED_TEST_SUITE(NrutilVector, Vectors);

}  // namespace

TYPED_TEST(NrutilMatrix, FreshMatrixIsZero) {
    using T = typename TypeParam::Elem;
    for (const auto& [cols, lines] : kShapes) {
        SCOPED_TRACE(testing::Message() << cols << " columns x " << lines << " lines");
        T** m = TypeParam::make(cols, lines);
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < lines; ++i) {
            // Stops the test at a null row, which the next loop would dereference.
            ASSERT_NE(m[i], nullptr) << "line " << i;
            for (int j = 0; j < cols; ++j) EXPECT_EQ(m[i][j], T(0)) << i << "," << j;
        }
        TypeParam::release(m, lines);
    }
}

TYPED_TEST(NrutilMatrix, RowsAreSeparateBlocks) {
    using T = typename TypeParam::Elem;
    for (const auto& [cols, lines] : kShapes) {
        SCOPED_TRACE(testing::Message() << cols << " columns x " << lines << " lines");
        T** m = TypeParam::make(cols, lines);
        ASSERT_NE(m, nullptr);
        // No two rows share a byte.
        for (int a = 0; a < lines; ++a) {
            for (int b = a + 1; b < lines; ++b) {
                // Compared as integers because ordering pointers into unrelated blocks is
                // unspecified in C++.
                const auto pa = reinterpret_cast<std::uintptr_t>(m[a]);
                const auto pb = reinterpret_cast<std::uintptr_t>(m[b]);
                const std::uintptr_t len = sizeof(T) * static_cast<std::uintptr_t>(cols);
                // Two rows are apart when one ends at or before the start of the other; touching
                // ends are allowed.
                EXPECT_TRUE(pa + len <= pb || pb + len <= pa) << "lines " << a << " and " << b;
            }
        }
        // Writing one whole row leaves every other row as it was.
        for (int i = 0; i < lines; ++i) {
            // Line numbers from 1 differ from the initial zero, and at most 9 lines keep them
            // within unsigned char.
            for (int j = 0; j < cols; ++j) m[i][j] = static_cast<T>(i + 1);
            for (int k = 0; k < lines; ++k) {
                for (int j = 0; j < cols; ++j) {
                    // Lines up to i hold their own number and later ones are still 0, so a write
                    // that spills over shows in either direction.
                    const T expected = k <= i ? static_cast<T>(k + 1) : T(0);
                    ASSERT_EQ(m[k][j], expected) << "after writing line " << i << ": " << k << "," << j;
                }
            }
        }
        TypeParam::release(m, lines);
    }
}

TYPED_TEST(NrutilMatrix, SizesBelowZeroGiveNull) {
    EXPECT_EQ(TypeParam::make(-1, 3), nullptr);
    EXPECT_EQ(TypeParam::make(3, -1), nullptr);
    EXPECT_EQ(TypeParam::make(-5, -5), nullptr);
    // Zero lines is an empty but valid matrix, zero columns gives rows without elements.
    auto* empty = TypeParam::make(4, 0);
    EXPECT_NE(empty, nullptr);
    // Released with the same line count it was made with, here 0.
    TypeParam::release(empty, 0);
    auto* narrow = TypeParam::make(0, 3);
    ASSERT_NE(narrow, nullptr);
    TypeParam::release(narrow, 3);
}

TYPED_TEST(NrutilVector, FreshVectorIsZeroAndWhollyWritable) {
    using T = typename TypeParam::Elem;
    // Includes a single element and a length well above the small ones.
    for (int n : {1, 2, 7, 64, 1000}) {
        SCOPED_TRACE(n);
        T* v = TypeParam::make(n);
        ASSERT_NE(v, nullptr);
        for (int j = 0; j < n; ++j) EXPECT_EQ(v[j], T(0)) << j;
        // Stays between 1 and 100, which fits every element type and never equals the initial
        // zero: index 999 gets 100.
        for (int j = 0; j < n; ++j) v[j] = static_cast<T>(j % 100 + 1);
        // Read back in a separate loop, so an element overwritten by a later write would be
        // noticed.
        for (int j = 0; j < n; ++j) EXPECT_EQ(v[j], static_cast<T>(j % 100 + 1)) << j;
        TypeParam::release(v);
    }
}

// Nothing is released here, as the expected result is null.
TYPED_TEST(NrutilVector, SizeBelowZeroGivesNull) {
    EXPECT_EQ(TypeParam::make(-1), nullptr);
    EXPECT_EQ(TypeParam::make(-1000), nullptr);
}
