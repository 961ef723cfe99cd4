// Linearizability of a recorded history of calls on one shared object: is
// there an order of the calls that keeps real time (a call that returned
// before another began comes first) and that a sequential model explains,
// every call giving in it the result it gave in the history?
//
// The search is Wing and Gong's: walk the open calls in the order they
// began, try each as the next in the order, and back out of the last choice
// when the walk reaches a return whose call found no place. Lowe's
// memoisation keeps it small: a set of calls already placed, together with
// the model's state they lead to, is explored once, since nothing else
// decides what can follow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace lockstack::testing {

// One call as a thread saw it: what it asked, what it got, and the stamps of
// one clock shared by every thread, read before the call and after it.
template <typename Call, typename Outcome>
struct Timed {
  Call call;
  Outcome outcome;
  std::uint64_t invoked;
  std::uint64_t returned;
};

// `apply(model, call)` runs the call on the model and returns its outcome;
// `stateOf(model)` gives an ordered value that tells the model's states
// apart. The stamps must all differ.
template <typename Model, typename Call, typename Outcome, typename Apply, typename StateOf>
bool isLinearizable(const std::vector<Timed<Call, Outcome>>& history, const Model& initial,
                    Apply apply, StateOf stateOf) {
  struct Event {
    std::uint64_t stamp;
    std::size_t call;
    bool isReturn;
  };
  std::vector<Event> events;
  for (std::size_t i = 0; i < history.size(); ++i) {
    events.push_back({history[i].invoked, i, false});
    events.push_back({history[i].returned, i, true});
  }
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.stamp < b.stamp; });

  // The events still open, as a doubly linked list that placing a call
  // unlinks its two events from, and backing out links them again.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t head = events.size();
  std::vector<std::size_t> next(events.size() + 1, kNone);
  std::vector<std::size_t> prev(events.size() + 1, kNone);
  std::vector<std::size_t> returnOf(history.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    prev[i] = i == 0 ? head : i - 1;
    next[i] = i + 1 == events.size() ? kNone : i + 1;
    if (events[i].isReturn) returnOf[events[i].call] = i;
  }
  next[head] = events.empty() ? kNone : 0;
  const auto unlink = [&](std::size_t node) {
    next[prev[node]] = next[node];
    if (next[node] != kNone) prev[next[node]] = prev[node];
  };
  const auto relink = [&](std::size_t node) {
    next[prev[node]] = node;
    if (next[node] != kNone) prev[next[node]] = node;
  };

  struct Choice {
    std::size_t node;  // the call event placed
    Model before;
  };
  std::vector<Choice> placed;
  std::vector<bool> done(history.size(), false);
  std::set<std::pair<std::vector<bool>, decltype(stateOf(initial))>> explored;
  Model model = initial;
  std::size_t node = next[head];
  while (next[head] != kNone) {
    const Event& event = events[node];
    if (!event.isReturn) {
      Model after = model;
      if (apply(after, history[event.call].call) == history[event.call].outcome) {
        done[event.call] = true;
        if (explored.emplace(done, stateOf(after)).second) {
          placed.push_back({node, std::move(model)});
          model = std::move(after);
          unlink(node);
          unlink(returnOf[event.call]);
          node = next[head];
          continue;
        }
        done[event.call] = false;
      }
      node = next[node];
      continue;
    }
    // A call returned and none of the open calls before its return could
    // be placed ahead of it along this path.
    if (placed.empty()) return false;
    Choice last = std::move(placed.back());
    placed.pop_back();
    model = std::move(last.before);
    const std::size_t call = events[last.node].call;
    done[call] = false;
    relink(returnOf[call]);
    relink(last.node);
    node = next[last.node];
  }
  return true;
}

}  // namespace lockstack::testing
