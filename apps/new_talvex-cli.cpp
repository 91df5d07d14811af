// new_talvex-cli: the command line of new_talvex (cli.h), which hands it every command line.
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) { return command_line_main(std::vector<std::string>(argv + 1, argv + argc)); }
