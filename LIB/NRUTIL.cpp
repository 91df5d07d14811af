// Row-pointer matrices and vectors: one template does the work for every element type.
#include "NRUTIL.h"

#include <cstdlib>

namespace {

// calloc gives zero bytes, which is 0 / 0.0 for every element type used here. Sizes below
// 0 are refused rather than wrapped into huge requests.
template <typename T>
T* zero_block(int n) {
    if (n < 0) return nullptr;
    return static_cast<T*>(std::calloc(n > 0 ? static_cast<std::size_t>(n) : 1, sizeof(T)));
}

template <typename T>
void release_rows(T** mat, int lines) {
    if (mat == nullptr) return;
    for (int i = 0; i < lines; ++i) std::free(mat[i]);
    std::free(mat);
}

template <typename T>
T** make_matrix(int nb_col, int nb_lig) {
    if (nb_col < 0 || nb_lig < 0) return nullptr;
    T** mat = zero_block<T*>(nb_lig);
    if (mat == nullptr) return nullptr;
    for (int i = 0; i < nb_lig; ++i) {
        mat[i] = zero_block<T>(nb_col);
        if (mat[i] == nullptr) {
            release_rows(mat, i);
            return nullptr;
        }
    }
    return mat;
}

}  // namespace

#define NRUTIL_FAMILY(T, MAT, FRMAT)                                          \
    T** MAT(int NbCol, int NbLig) { return make_matrix<T>(NbCol, NbLig); } \
    void FRMAT(T** Mat, int NbLig) { release_rows(Mat, NbLig); }

#define NRUTIL_VECTOR(T, VEC, FRVEC)                        \
    T* VEC(int NbCol) { return zero_block<T>(NbCol); } \
    void FRVEC(T* Mat) { std::free(Mat); }

NRUTIL_FAMILY(float, fmatrice, frfmatrice)
NRUTIL_FAMILY(unsigned char, ucmatrice, frucmatrice)
NRUTIL_FAMILY(unsigned short, usmatrice, frusmatrice)
NRUTIL_FAMILY(short, smatrice, frsmatrice)
NRUTIL_FAMILY(int, imatrice, frimatrice)
NRUTIL_FAMILY(double, dmatrice, frdmatrice)
NRUTIL_FAMILY(long double, ldmatrice, frldmatrice)

NRUTIL_VECTOR(float, fvecteur, frfvecteur)
NRUTIL_VECTOR(unsigned char, ucvecteur, frucvecteur)
NRUTIL_VECTOR(unsigned short, usvecteur, frusvecteur)
NRUTIL_VECTOR(short, svecteur, frsvecteur)
NRUTIL_VECTOR(int, ivecteur, frivecteur)
NRUTIL_VECTOR(double, dvecteur, frdvecteur)
