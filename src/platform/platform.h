// The platform layer at once: the console, files, interrupts, the companion program and the
// progress bar.
#ifndef TALVEX_PLATFORM_H
#define TALVEX_PLATFORM_H

#include "companion.h"
#include "console.h"
#include "files.h"
#include "interrupt.h"
#include "progress.h"

#endif
