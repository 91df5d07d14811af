// Row-pointer matrices and vectors: one template does the work for every element type.
#include "NRUTIL.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// calloc gives zero bytes, which is 0 / 0.0 for every element type used here. Sizes below
// 0 are refused rather than wrapped into huge requests.
template <typename T>
T* zero_block(int n) {
    if (n < 0) return nullptr;
    return static_cast<T*>(std::calloc(n > 0 ? static_cast<std::size_t>(n) : 1, sizeof(T)));
}

// Each matrix row is its own block. Rows that fill whole pages nearly exactly are mapped
// straight from the system: their pages stay untouched, and cost nothing, until the row
// is first written, so a large raster is not zeroed twice (once by the allocator, once by
// its first writer) and the first touch is spread over whichever threads write it. Other
// rows come from calloc, and so does every row under AddressSanitizer, which watches only
// its own blocks. How the rows were obtained (0 for calloc, else the mapped length of each
// row) is kept in a hidden slot in front of the row pointers.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapRows = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapRows = false;
#else
constexpr bool kMapRows = true;
#endif
#else
constexpr bool kMapRows = true;
#endif

std::size_t page_size() {
    static const std::size_t size = [] {
        const long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
    }();
    return size;
}

// Mapped length of a row of `bytes`, or 0 when the row comes from calloc: mapped when the
// page rounding wastes at most a sixteenth of the row.
std::size_t mapped_length(std::size_t bytes) {
    if (!kMapRows || bytes > SIZE_MAX / 2) return 0;
    const std::size_t mapped = (bytes + page_size() - 1) / page_size() * page_size();
    return mapped - bytes <= bytes / 16 ? mapped : 0;
}

template <typename T>
void release_rows(T** mat, int lines) {
    if (mat == nullptr) return;
    T** base = mat - 1;
    const auto mapped = reinterpret_cast<std::uintptr_t>(base[0]);
    if (mapped == 0) {
        for (int i = 0; i < lines; ++i) std::free(mat[i]);
    } else {
        // Rows mapped one after the other usually lie side by side (above or below the one
        // before): each run of adjacent rows goes back in one call.
        char* lo = nullptr;
        char* hi = nullptr;
        for (int i = 0; i < lines; ++i) {
            char* r = reinterpret_cast<char*>(mat[i]);
            if (lo != nullptr && r == hi) {
                hi = r + mapped;
            } else if (lo != nullptr && r + mapped == lo) {
                lo = r;
            } else {
                if (lo != nullptr) munmap(lo, static_cast<std::size_t>(hi - lo));
                lo = r;
                hi = r + mapped;
            }
        }
        if (lo != nullptr) munmap(lo, static_cast<std::size_t>(hi - lo));
    }
    std::free(base);
}

template <typename T>
T** make_matrix(int nb_col, int nb_lig) {
    if (nb_col < 0 || nb_lig < 0) return nullptr;
    // One hidden slot in front of the row pointers.
    T** base = static_cast<T**>(std::calloc(static_cast<std::size_t>(nb_lig) + 1, sizeof(T*)));
    if (base == nullptr) return nullptr;
    T** mat = base + 1;
    const std::size_t bytes = (nb_col > 0 ? static_cast<std::size_t>(nb_col) : 1) * sizeof(T);
    const std::size_t mapped = mapped_length(bytes);
    base[0] = reinterpret_cast<T*>(static_cast<std::uintptr_t>(mapped));
    for (int i = 0; i < nb_lig; ++i) {
        if (mapped != 0) {
            void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            mat[i] = p == MAP_FAILED ? nullptr : static_cast<T*>(p);
        } else {
            mat[i] = static_cast<T*>(std::calloc(bytes, 1));
        }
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
