// Readers and writers of further mesh formats.
#include "ostrel/trimesh_mesh.h"
