// Fast point location over a snapshot of a mesh.
#ifndef OSTREL_TRIMESH_LOCATOR_H
#define OSTREL_TRIMESH_LOCATOR_H
#endif
