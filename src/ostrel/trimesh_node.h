// The node record of the mesh: a numbered point.
#ifndef OSTREL_TRIMESH_NODE_H
#define OSTREL_TRIMESH_NODE_H

#include <cstddef>
#include <new>

#include "ostrel/constants.h"
#include "ostrel/export.h"
#include "ostrel/trimesh_declaration.h"
#include "ostrel/vector.h"

namespace Ostrel {

/// A numbered point of the mesh.
///
/// A node carries its number (`NOT_NUMBERED`, -1, until the mesh numbers it), its position and
/// an integer mark; it owns nothing on the heap. The triangles at a node are the mesh's
/// per-node lists (tri_mesh::getNeighbourTriangles). The mesh keeps its nodes in one array
/// (tri_mesh::reinitialize); a pointer to a node stays valid until that array is released.
class OSTREL_API tri_node {
public:
    /// Number -1, position (0, 0, 0), mark -1.
    tri_node();
    /// Copies number, position and mark.
    tri_node(const tri_node& right);
    /// Copies number and position only; this node's mark stays as it was.
    tri_node& operator=(const tri_node& right);

    /// Arrays of records (array new and array delete, also the nothrow and placement forms)
    /// work as for any class; a large array is backed by huge pages where the system offers
    /// them, which makes building and releasing a large mesh cheaper.
    static void* operator new[](std::size_t bytes);
    static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept;
    static void* operator new[](std::size_t bytes, void* where) noexcept;
    static void operator delete[](void* p) noexcept;
    static void operator delete[](void* p, const std::nothrow_t&) noexcept;
    static void operator delete[](void* p, void* where) noexcept;

    void setId(int i);
    /// The node number, or -1 when not numbered.
    int getId() const;

    void setVector(vector v);
    /// A copy of the position; changing it does not move the node.
    vector getVector() const;
    void setCoordinate(double x, double y, double z);

    Real getx() const;
    Real gety() const;
    Real getz() const;
    /// Writable references to the position's components; writing through them moves the node.
    Real& x();
    Real& y();
    Real& z();

private:
    int id_;      // node number, NOT_NUMBERED until set
    int flag;     // mark that travels with the node; no accessor
    vector vec_;  // position
};

}  // namespace Ostrel

#endif
