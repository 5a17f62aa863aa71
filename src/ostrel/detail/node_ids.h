// The bound of the node ids that the per-node lists accept, shared by the lists, the tri
// reader of ids and the tri writer.
#ifndef OSTREL_DETAIL_NODE_IDS_H
#define OSTREL_DETAIL_NODE_IDS_H

namespace Ostrel {
namespace detail {

// The largest node id a mesh of `nNode` nodes may carry: 4 nNode + 1023. A sparse numbering
// then cannot make the per-node lists (one per id up to the largest) huge.
constexpr long long maxNodeId(long long nNode) { return 4 * nNode + 1023; }

}  // namespace detail
}  // namespace Ostrel

#endif
