// new_talvex: terrain analysis of drainage networks. A console dialogue asks for a network
// image and a DEM of the same extent, works out the river length every network pixel
// carries in 2D, 3D and exaggerated 3D, and runs one treatment: river-length statistics or
// dissection density by quadrants or by a moving window.
#include "driver.h"

int main() {
    State s;
    return run(s);
}
