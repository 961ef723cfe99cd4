// Threads sharing one lockstack::Stack as the worklist of a depth-first
// traversal: which vertices of a generated graph can be reached from vertex
// 0. Each thread takes up to kBatch vertices in one waitPopMany(), claims
// their neighbours that nobody has seen yet and pushes them all in one
// pushMany(), until the worklist closes itself; the result must be the set
// that a plain sequential traversal finds.
//
//     lockstack-worklist [threads [vertices]]    (default: 4 threads, 100000)
//
// Exit status 0 when both traversals agree, 1 when they do not, 2 on a bad
// argument.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "lockstack/stack.hpp"

namespace {

// A directed graph in compressed sparse rows: the edges of vertex v go to
// targets[offsets[v]] up to targets[offsets[v + 1] - 1].
struct Graph {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> targets;

  std::uint32_t vertexCount() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
};

// Every vertex gets 0 to 3 edges to random vertices, few enough that part of
// the graph lies out of reach of vertex 0. The edges are taken straight from
// std::mt19937, whose output the standard fixes, and not through a
// distribution, whose output it does not: the graph is the same everywhere.
Graph generateGraph(std::uint32_t vertices, std::uint32_t seed) {
  std::mt19937 random(seed);
  Graph graph;
  graph.offsets.reserve(std::size_t{vertices} + 1);
  graph.offsets.push_back(0);
  for (std::uint32_t vertex = 0; vertex < vertices; ++vertex) {
    for (std::uint32_t edges = random() % 4; edges > 0; --edges) {
      graph.targets.push_back(static_cast<std::uint32_t>(random() % vertices));
    }
    graph.offsets.push_back(static_cast<std::uint32_t>(graph.targets.size()));
  }
  return graph;
}

// The reference: one thread, a std::vector as its stack.
std::vector<bool> reachSequentially(const Graph& graph, std::uint32_t root) {
  std::vector<bool> reached(graph.vertexCount(), false);
  std::vector<std::uint32_t> stack{root};
  reached[root] = true;
  while (!stack.empty()) {
    const std::uint32_t vertex = stack.back();
    stack.pop_back();
    for (std::uint32_t edge = graph.offsets[vertex]; edge < graph.offsets[vertex + 1]; ++edge) {
      const std::uint32_t target = graph.targets[edge];
      if (!reached[target]) {
        reached[target] = true;
        stack.push_back(target);
      }
    }
  }
  return reached;
}

// The shared state of the parallel traversal. The worklist ends itself:
// every thread that pushes is one of the `workers` threads that wait in
// waitPopMany(), so once all of them wait on an empty worklist no vertex is
// on it or being visited, none can come, and closeWhenIdle() closes it;
// each waitPopMany() then returns 0. The root is on the worklist before
// any thread starts, so that the first to find it empty are not all of them.
class Traversal {
 public:
  // The most vertices a thread takes in one hold: the size the README
  // recommends, from the benchmark's traversal measured at 16 to 1024.
  static constexpr std::size_t kBatch = 1024;

  Traversal(const Graph& graph, std::uint32_t root, std::uint32_t workers)
      : worklist_(graph.vertexCount()), graph_(graph), claimed_(graph.vertexCount()) {
    claimed_[root] = true;
    worklist_.push(root);
    worklist_.closeWhenIdle(workers);
  }

  // One thread's share of the work, until the worklist closes; returns how
  // many vertices this thread visited. Every call holds the stack's lock
  // once, and a hold that other threads contend for costs far more than a
  // vertex's visit: taking up to kBatch vertices a hold and pushing all
  // their new neighbours in one more shares it among them.
  std::uint32_t explore() {
    std::uint32_t visited = 0;
    std::vector<std::uint32_t> batch(kBatch);
    std::vector<std::uint32_t> found;
    while (const std::size_t taken = worklist_.waitPopMany(batch.data(), batch.size())) {
      visited += static_cast<std::uint32_t>(taken);
      found.clear();
      for (std::size_t i = 0; i < taken; ++i) claimNeighbours(batch[i], found);
      if (!worklist_.pushMany(found.data(), found.size())) lost_.store(true);
    }
    return visited;
  }

  bool reached(std::uint32_t vertex) const { return claimed_[vertex].load(); }

  // Whether a pushMany() was refused for want of memory: those vertices
  // were never visited, so the traversal is incomplete.
  bool lostVertices() const { return lost_.load(); }

 private:
  // Each vertex is claimed by exactly one thread, so it is pushed once; the
  // new neighbours are added after what `found` holds.
  void claimNeighbours(std::uint32_t vertex, std::vector<std::uint32_t>& found) {
    for (std::uint32_t edge = graph_.offsets[vertex]; edge < graph_.offsets[vertex + 1]; ++edge) {
      const std::uint32_t target = graph_.targets[edge];
      if (!claimed_[target].exchange(true)) found.push_back(target);
    }
  }

  // Its capacity is the most vertices that can ever be on it, each pushed
  // once: within it, no push or pop re-sizes the storage.
  lockstack::Stack worklist_;
  const Graph& graph_;
  std::vector<std::atomic<bool>> claimed_;
  std::atomic<bool> lost_{false};
};

// A positive number from argv[index], or `fallback` when there is none.
std::optional<std::uint32_t> countArgument(int argc, char** argv, int index,
                                           std::uint32_t fallback) {
  if (index >= argc) return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(argv[index], &end, 10);
  if (*argv[index] == '\0' || *end != '\0' || value == 0 || value > 0xFFFFFFFEUL) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<std::uint32_t> threads = countArgument(argc, argv, 1, 4);
  const std::optional<std::uint32_t> vertices = countArgument(argc, argv, 2, 100000);
  if (!threads || !vertices || argc > 3) {
    std::fputs("usage: lockstack-worklist [threads [vertices]]\n", stderr);
    return 2;
  }

  const Graph graph = generateGraph(*vertices, 2026);
  const std::vector<bool> expected = reachSequentially(graph, 0);

  Traversal traversal(graph, 0, *threads);
  std::vector<std::uint32_t> visits(*threads, 0);
  std::vector<std::thread> workers;
  workers.reserve(*threads);
  for (std::uint32_t worker = 0; worker < *threads; ++worker) {
    workers.emplace_back([&traversal, &visits, worker] { visits[worker] = traversal.explore(); });
  }
  for (std::thread& worker : workers) worker.join();

  std::uint32_t reachable = 0;
  std::uint32_t differing = 0;
  for (std::uint32_t vertex = 0; vertex < *vertices; ++vertex) {
    if (expected[vertex]) ++reachable;
    if (traversal.reached(vertex) != expected[vertex]) ++differing;
  }
  std::uint32_t visited = 0;
  for (const std::uint32_t count : visits) visited += count;

  std::printf("worklist: %u threads visited %u vertices; %u of %u are reachable from vertex 0\n",
              *threads, visited, reachable, *vertices);
  if (traversal.lostVertices() || differing != 0 || visited != reachable) {
    std::printf("worklist: the parallel traversal differs from the sequential one (%u vertices)\n",
                differing);
    return 1;
  }
  std::puts("worklist: the same vertices as the sequential traversal");
  return 0;
}
