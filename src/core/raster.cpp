// Whole rasters over the matrix module; see raster.h.
#include "raster.h"

#include "LIB/NRUTIL.h"

namespace {
// The unnamed pointer only selects the overload by element type, since return types cannot.
unsigned char** nr_make(unsigned char*, int c, int l) { return ucmatrice(c, l); }
int** nr_make(int*, int c, int l) { return imatrice(c, l); }
double** nr_make(double*, int c, int l) { return dmatrice(c, l); }
void nr_free(unsigned char** m, int l) { frucmatrice(m, l); }
void nr_free(int** m, int l) { frimatrice(m, l); }
void nr_free(double** m, int l) { frdmatrice(m, l); }
}  // namespace

template <typename T>
bool Raster<T>::make(int nb_col, int nb_lig) {
    release();
    rows_ = nr_make(static_cast<T*>(nullptr), nb_col, nb_lig);
    // Failure leaves an empty raster: release() has already set both sizes to 0.
    if (rows_ == nullptr) return false;
    lines_ = nb_lig;
    cols_ = nb_col;
    return true;
}

template <typename T>
void Raster<T>::release() {
    // Freeing needs the line count, so lines_ is cleared only afterwards.
    if (rows_ != nullptr) nr_free(rows_, lines_);
    rows_ = nullptr;
    lines_ = 0;
    cols_ = 0;
}

// make and release are defined here, so another element type needs its own instantiation and nr_
// overloads.
template class Raster<unsigned char>;
template class Raster<int>;
template class Raster<double>;
