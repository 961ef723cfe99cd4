// A differential fuzzer: the input is a sequence of stack operations with
// their arguments and the allocations that should fail. Each one runs on a
// Stack and on StackModel, and the run stops at the first difference in a
// result, in the count, in the number of allocations asked for, or in the
// slots the storage holds.
//
// Input format, one operation after another:
//   op byte: bits 0 to 3 and 6 to 7, as one number (bits 6 and 7 its
//            high bits), modulo 21 pick the operation, but for 63, the one
//            number past three rounds of 21, which is waitPopMany (so that
//            inputs written before it came keep their meaning); bits 4 and
//            5 make its first and second allocation fail. One thread has no
//            one to wait for: waitPop and waitPopMany run without a time
//            limit where the model says they return at once (an item, a
//            closed stack, or closeWhenIdle(1), which this thread's wait
//            closes), else with a zero timeout.
//   push, setTop, tryPush: an item byte (0xFF: a 32-bit little-endian word
//            follows).
//   closeWhenIdle: a byte, whose value modulo 4 is the count of workers.
//   construction, setCapacity: a capacity byte, see capacityArgument().
//   pushMany: a size byte (see sizeArgument()), then a first item as above
//            and a step byte: the items are first, first + step, ...
//   popMany, waitPopMany: a size byte.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "fuzz/fault_heap.hpp"
#include "fuzz/stack_model.hpp"
#include "lockstack/stack.hpp"

namespace lockstack::fuzz {
namespace {

constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

enum class Op : std::uint8_t {
  kConstruct,
  kDestroy,
  kPopAll,
  kPush,
  kPop,
  kTop,
  kSetTop,
  kSwap,
  kCount,
  kSetCapacity,
  kTryPop,
  kTryTop,
  kTryPush,
  kPushMany,
  kPopMany,
  kCapacity,
  kEmpty,
  kWaitPop,
  kClose,
  kClosed,
  kCloseWhenIdle,
  kWaitPopMany,
};
// The operations that the op number modulo 21 picks; kWaitPopMany is 63's.
constexpr unsigned kOpCount = 21;
constexpr unsigned kWaitPopManyNumber = 63;

const char* nameOf(Op op) {
  constexpr const char* kNames[kOpCount + 1] = {
      "construction", "destruction", "popAll",        "push",        "pop",    "top",
      "setTop",       "swap",        "count",         "setCapacity", "tryPop", "tryTop",
      "tryPush",      "pushMany",    "popMany",       "capacity",    "empty",  "waitPop",
      "close",        "closed",      "closeWhenIdle", "waitPopMany"};
  return kNames[static_cast<unsigned>(op)];
}

// Reads the input front to back; past its end every read gives 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ == size_; }

  std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }

  std::uint32_t word() {
    std::uint32_t value = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) value |= std::uint32_t{byte()} << shift;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// One byte reaches every case worth trying: 0, 2^32 - 1 and its neighbours,
// below, at and above the count and the capacity, or any 32-bit value.
std::uint32_t capacityArgument(Input& input, std::uint32_t count, std::uint32_t capacity) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint8_t selector = input.byte();
  const std::uint32_t k = selector >> 3U;
  switch (selector & 7U) {
    case 0:
      return 0;
    case 1:
      return kMax - k;
    case 2:
      return count > k ? count - k - 1 : 0;
    case 3:
      return count;
    case 4:
      return count + k + 1;
    case 5:
      return capacity > k ? capacity - k : 0;
    case 6:
      return capacity + k + 1;
    default:
      return input.word();
  }
}

// One byte reaches 0, a few items, either side of `near` and of `far`, and
// sizes that no count can reach.
std::size_t sizeArgument(Input& input, std::uint64_t near, std::uint64_t far) {
  constexpr std::uint64_t kMaxSize = std::numeric_limits<std::size_t>::max();
  const std::uint8_t selector = input.byte();
  const std::uint64_t k = selector >> 3U;
  std::uint64_t size = 0;
  switch (selector & 7U) {
    case 0:
      size = k;
      break;
    case 1:
      size = near > k ? near - k : 0;
      break;
    case 2:
      size = near + k + 1;
      break;
    case 3:
      size = far > k ? far - k : 0;
      break;
    case 4:
      size = far + k + 1;
      break;
    case 5:
      size = kMaxSize - k;
      break;
    default:
      size = input.word();
      break;
  }
  return static_cast<std::size_t>(std::min(size, kMaxSize));
}

// More items than any storage of the fault heap holds: a pushMany of more is
// refused before a single one is read.
constexpr std::size_t kMaxBatch = kMaxBlockBytes / sizeof(std::uint32_t) + 1;

std::uint32_t itemArgument(Input& input) {
  const std::uint8_t item = input.byte();
  return item == 0xFF ? input.word() : item;
}

struct Step {
  Op op = Op::kConstruct;
  FailMask mask = 0;
  std::uint32_t argument = 0;
};

void printStep(std::size_t number, const Step& step) {
  std::fprintf(stderr, "  step %zu: %s, argument %lu, failing allocations 0x%x\n", number,
               nameOf(step.op), static_cast<unsigned long>(step.argument), step.mask);
}

// The last steps of a run, told when a difference stops it.
class History {
 public:
  void add(const Step& step) { steps_[added_++ % steps_.size()] = step; }

  void print() const {
    const std::size_t shown = added_ < steps_.size() ? added_ : steps_.size();
    for (std::size_t i = added_ - shown; i < added_; ++i)
      printStep(i + 1, steps_[i % steps_.size()]);
  }

  std::size_t size() const { return added_; }

 private:
  std::array<Step, 24> steps_{};
  std::size_t added_ = 0;
};

// One input's run: a stack, its model, and the heap both are checked against.
// The heap comes first so that it outlives the stack's last release; the
// padding that order costs is beside the point in a fuzzer.
class Run {  // NOLINT(clang-analyzer-optin.performance.Padding)
 public:
  void step(Input& input) {
    const std::uint8_t opByte = input.byte();
    const unsigned opNumber = (opByte & 0x0FU) | (opByte & 0xC0U) >> 2U;
    const Op op =
        opNumber == kWaitPopManyNumber ? Op::kWaitPopMany : static_cast<Op>(opNumber % kOpCount);
    step_ = Step{op, (opByte >> 4U) & 3U, 0};
    heap_.beginOperation(step_.mask);
    if (step_.op == Op::kConstruct) {
      construct(capacityArgument(input, 0, 0));
    } else if (step_.op == Op::kDestroy) {
      destroy();
    } else if (stack_) {
      model_->beginOperation(step_.mask);
      blockBefore_ = currentBlock();
      apply(input);
    }
    compareState();
  }

  void finish() {
    step_ = Step{Op::kDestroy, 0, 0};
    heap_.beginOperation(0);
    destroy();
    compareState();
  }

 private:
  void construct(std::uint32_t capacity) {
    step_.argument = capacity;
    destroy();
    heap_.beginOperation(step_.mask);
    stack_.emplace(capacity);
    model_.emplace(capacity, step_.mask);
  }

  void destroy() {
    stack_.reset();
    model_.reset();
  }

  void apply(Input& input) {
    switch (step_.op) {
      case Op::kPopAll:
        stack_->popAll();
        model_->popAll();
        break;
      case Op::kPush: {
        const std::uint32_t item = step_.argument = itemArgument(input);
        // Such a push ends the process by design; the model says when.
        if (model_->pushWouldAbort()) break;
        stack_->push(item);
        model_->push(item);
        break;
      }
      case Op::kPop:
        expectSame("pop", stack_->pop(), model_->pop());
        break;
      case Op::kTop:
        expectSame("top", stack_->top(), model_->top());
        break;
      case Op::kSetTop: {
        const std::uint32_t item = step_.argument = itemArgument(input);
        stack_->setTop(item);
        model_->setTop(item);
        break;
      }
      case Op::kSwap:
        stack_->swap();
        model_->swap();
        break;
      case Op::kCount:
        expectSame("count", stack_->count(), model_->count());
        break;
      case Op::kSetCapacity: {
        const std::uint32_t capacity = step_.argument =
            capacityArgument(input, model_->count(), model_->capacity());
        stack_->setCapacity(capacity);
        model_->setCapacity(capacity);
        break;
      }
      case Op::kTryPop:
        expectSame("tryPop", encoded(stack_->tryPop()), encoded(model_->tryPop()));
        break;
      case Op::kTryTop:
        expectSame("tryTop", encoded(stack_->tryTop()), encoded(model_->tryTop()));
        break;
      case Op::kTryPush: {
        const std::uint32_t item = step_.argument = itemArgument(input);
        expectRefusalChangesNothing(stack_->tryPush(item), model_->tryPush(item));
        break;
      }
      case Op::kPushMany:
        pushMany(input);
        break;
      case Op::kPopMany:
      case Op::kWaitPopMany:
        popMany(input);
        break;
      case Op::kCapacity:
        expectSame("capacity", stack_->capacity(), model_->capacity());
        break;
      case Op::kEmpty:
        expectSame("empty", stack_->empty(), model_->empty());
        break;
      case Op::kWaitPop: {
        const std::chrono::nanoseconds timeout = waitTimeout();
        expectSame("waitPop", encoded(stack_->waitPop(timeout)), encoded(model_->waitPop(timeout)));
        break;
      }
      case Op::kClose:
        stack_->close();
        model_->close();
        break;
      case Op::kClosed:
        expectSame("closed", stack_->closed(), model_->closed());
        break;
      case Op::kCloseWhenIdle: {
        const std::uint32_t workers = step_.argument = input.byte() % 4U;
        stack_->closeWhenIdle(workers);
        model_->closeWhenIdle(workers);
        break;
      }
      case Op::kConstruct:
      case Op::kDestroy:
        break;  // step() runs these, with or without a stack
    }
  }

  // No time limit where the model says that a wait returns at once, else
  // none at all: this one thread is the only one that could push.
  std::chrono::nanoseconds waitTimeout() const {
    const bool returnsAtOnce = !model_->empty() || model_->closed() || model_->idleWorkers() == 1;
    return returnsAtOnce ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds(0);
  }

  // A present item as itself, std::nullopt as a value no item has.
  static std::uint64_t encoded(std::optional<std::uint32_t> item) {
    return item ? *item : std::uint64_t{1} << 32U;
  }

  void pushMany(Input& input) {
    const std::uint32_t count = model_->count();
    const std::uint32_t room = model_->capacity() > count ? model_->capacity() - count : 0;
    const std::size_t n = sizeArgument(input, room, kMaxCount - count);
    step_.argument = static_cast<std::uint32_t>(std::min<std::size_t>(n, kMaxCount));
    const std::uint32_t first = itemArgument(input);
    const std::uint32_t stride = input.byte();
    // A batch the model refuses is passed whole only when it fits in memory;
    // beyond that the stack must refuse it without reading an item.
    std::vector<std::uint32_t> items(std::min(n, kMaxBatch));
    for (std::size_t i = 0; i < items.size(); ++i)
      items[i] = first + static_cast<std::uint32_t>(i) * stride;
    expectRefusalChangesNothing(stack_->pushMany(items.data(), n),
                                model_->pushMany(items.data(), n));
  }

  // popMany, or waitPopMany as the step says.
  void popMany(Input& input) {
    const bool waits = step_.op == Op::kWaitPopMany;
    const std::chrono::nanoseconds timeout = waitTimeout();
    const std::uint32_t count = model_->count();
    const std::size_t max = sizeArgument(input, count, count);
    step_.argument = static_cast<std::uint32_t>(std::min<std::size_t>(max, kMaxCount));
    // Room for what may be popped and a guard slot beyond it, which must
    // keep its mark.
    const std::size_t room = std::min<std::size_t>(max, count) + 1;
    constexpr std::uint32_t kMark = 0x5EA1ED00;
    std::vector<std::uint32_t> popped(room, kMark);
    std::vector<std::uint32_t> expected(room, kMark);
    const char* const name = nameOf(step_.op);
    if (waits) {
      expectSame(name, stack_->waitPopMany(popped.data(), max, timeout),
                 model_->waitPopMany(expected.data(), max, timeout));
    } else {
      expectSame(name, stack_->popMany(popped.data(), max), model_->popMany(expected.data(), max));
    }
    const auto differing = std::mismatch(popped.begin(), popped.end(), expected.begin());
    if (differing.first == popped.end()) return;
    std::fprintf(stderr, "%s's out[%zu] differs\n", name,
                 static_cast<std::size_t>(differing.first - popped.begin()));
    expectSame("the item popped", *differing.first, *differing.second);
  }

  // Compares the results; a refusal must also leave the very same block.
  void expectRefusalChangesNothing(bool stored, bool modelStored) {
    expectSame("stored", stored, modelStored);
    if (!stored) expectSame("block after a refusal", currentBlock(), blockBefore_);
  }

  std::uintptr_t currentBlock() const {
    if (heap_.liveBlocks() != 1) return 0;
    return reinterpret_cast<std::uintptr_t>(heap_.onlyBlock().slots);
  }

  void compareState() {
    if (!stack_) {
      expectSame("allocations", heap_.requests(), 0U);
      expectSame("live blocks", heap_.liveBlocks(), std::size_t{0});
    } else {
      expectSame("allocations", heap_.requests(), model_->requests());
      expectSame("count", stack_->count(), model_->count());
      expectSame("closed", stack_->closed(), model_->closed());
      compareStorage();
    }
    history_.add(step_);
  }

  void compareStorage() const {
    const std::uint32_t slots = model_->slots();
    expectSame("live blocks", heap_.liveBlocks(), std::size_t{slots == 0 ? 0U : 1U});
    if (slots == 0) return;
    const Block block = heap_.onlyBlock();
    expectSame("storage bytes", block.bytes, std::size_t{slots} * sizeof(std::uint32_t));
    const std::vector<std::uint32_t>& items = model_->items();
    const auto differing = std::mismatch(items.begin(), items.end(), block.slots);
    if (differing.first == items.end()) return;
    std::fprintf(stderr, "slot %zu differs\n",
                 static_cast<std::size_t>(differing.first - items.begin()));
    expectSame("the slot", *differing.second, *differing.first);
  }

  template <typename T>
  void expectSame(const char* what, T actual, T expected) const {
    if (actual == expected) return;
    history_.print();
    printStep(history_.size() + 1, step_);
    if (model_) {
      std::fprintf(stderr, "model: count %lu, capacity %lu, storage of %lu slots\n",
                   static_cast<unsigned long>(model_->count()),
                   static_cast<unsigned long>(model_->capacity()),
                   static_cast<unsigned long>(model_->slots()));
    }
    std::fprintf(stderr, "after that step %s is %llu, the model says %llu\n", what,
                 static_cast<unsigned long long>(actual),
                 static_cast<unsigned long long>(expected));
    std::abort();
  }

  // Declared first so that it outlives the stack and sees its last block go.
  FaultHeap heap_;
  std::optional<Stack> stack_;
  std::optional<StackModel> model_;
  Step step_;
  History history_;
  std::uintptr_t blockBefore_ = 0;
};

}  // namespace
}  // namespace lockstack::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lockstack::fuzz::Input input(data, size);
  lockstack::fuzz::Run run;
  while (!input.empty()) run.step(input);
  run.finish();
  return 0;
}
