// new_talvex-cli: the command line of new_talvex (cli.h), which hands it every command line.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "parallel.h"

int main(int argc, char** argv) {
    // TALVEX_THREADS, as ever, unless --threads says otherwise.
    const int threads = parallel::threads_wanted(std::getenv("TALVEX_THREADS"));
    return talvex::cli::command_line_main(std::vector<std::string>(argv + 1, argv + argc), threads);
}
