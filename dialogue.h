// The dialogue before the treatment: the input questions (`opening`) and the treatment
// parameters (`parameters`).
#ifndef TALVEX_DIALOGUE_H
#define TALVEX_DIALOGUE_H

#include <string>

#include "talvex_state.h"

// Prints `title` once, then `choices` and reads an answer until it is one of 0..last.
int ask_menu(const std::string& title, const std::string& choices, int last);

// The 13-line start banner.
std::string banner();

void opening(State& s);
void parameters(State& s);

#endif
