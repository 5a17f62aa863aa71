// Fast point location over a snapshot of a mesh.
#include "ostrel/trimesh_locator.h"
