// Reading and writing mesh files and arrays.
#include "ostrel/trimesh_mesh.h"
