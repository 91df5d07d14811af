// Row-pointer matrices and vectors.
//
// A matrix is an array of NbLig row pointers, each row its own zero-filled block of NbCol
// elements, so one row can be read or written alone. Element (i, j) is line i, column j;
// line 0 is the top of the image. The allocators take the column count first:
// ucmatrice(nb_col, nb_lig). A matrix does not know its size; the caller keeps it.
// Every allocator gives null when a block cannot be obtained, after giving back the
// blocks it had already obtained.
#ifndef NRUTIL_H
#define NRUTIL_H

float** fmatrice(int NbCol, int NbLig);
void frfmatrice(float** Mat, int NbLig);
unsigned char** ucmatrice(int NbCol, int NbLig);
void frucmatrice(unsigned char** Mat, int NbLig);
unsigned short** usmatrice(int NbCol, int NbLig);
void frusmatrice(unsigned short** Mat, int NbLig);
short** smatrice(int NbCol, int NbLig);
void frsmatrice(short** Mat, int NbLig);
int** imatrice(int NbCol, int NbLig);
void frimatrice(int** Mat, int NbLig);
double** dmatrice(int NbCol, int NbLig);
void frdmatrice(double** Mat, int NbLig);
long double** ldmatrice(int NbCol, int NbLig);
void frldmatrice(long double** Mat, int NbLig);

float* fvecteur(int NbCol);
void frfvecteur(float* Mat);
unsigned char* ucvecteur(int NbCol);
void frucvecteur(unsigned char* Mat);
unsigned short* usvecteur(int NbCol);
void frusvecteur(unsigned short* Mat);
short* svecteur(int NbCol);
void frsvecteur(short* Mat);
int* ivecteur(int NbCol);
void frivecteur(int* Mat);
double* dvecteur(int NbCol);
void frdvecteur(double* Mat);

#endif
