/*
 * Walks a flow document from its Start node to its End node, carrying a running text from node to
 * node. SearchConnection builds a linear sequence that steps over each Parallel and loop block,
 * using a depth-counting breadth-first search to find the node that closes it. ExecuteNodes then
 * runs that sequence: kinds with an executor go through the executor table, while Router, Parallel
 * and ForNode are handled here. A Router swaps in a new sequence, a Parallel runs each branch on
 * its own thread through a nested ExecuteNodes over the same document and context, and a ForNode
 * hands its body to the loop controller. RunFlow prepares the document, picks Start and End, and
 * starts the walk.
 */
#include "controller/node.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "controller/executors.h"
#include "models/configs.h"
#include "utils/edges.h"
#include "utils/node_typed.h"

namespace tulvar::controller {

namespace c = constants;

namespace {

// The breadth-first search for the node closing a block; `opens` and `closes` say how
// each kind changes the nesting depth. Depth is bounded by the number of nodes, so a
// cycle through an opening node cannot keep the search going for ever.
using DepthRule = int64_t (*)(const std::string& type, int64_t depth, bool& found);

// The queue is seeded with every existing target of the opening node at depth 0 and then expanded
// breadth first. `rule` turns each node's kind into the depth its successors get, and flags the
// closing node when it is met at depth 0. Edges to ids the index does not know are skipped rather
// than treated as failures.
Result<models::Nodes*> findClosing(const models::Builder& doc, const std::string& openId, DepthRule rule,
                                   const std::string& noBranches, const std::string& noClosing) {
  std::deque<queueItem> queue;
  for (const models::Edges* edge : doc.EdgesFrom(openId)) {
    if (doc.Find(edge->To) != nullptr) queue.push_back({edge->To, 0});
  }
  if (queue.empty()) return Fail(noBranches);
  // A node whose resulting depth passes the node count is not expanded. With 5 nodes, a cycle
  // through an opener that keeps raising the depth stops once it reaches 6, so the set of (id,
  // depth) pairs stays finite.
  const int64_t maxDepth = static_cast<int64_t>(doc.NodeInternal.size());
  std::set<std::pair<std::string, int64_t>> visited;
  while (!queue.empty()) {
    queueItem item = std::move(queue.front());
    queue.pop_front();
    // Visits are keyed on id and depth together, so a node can be seen again at another depth but
    // never twice at the same one.
    if (!visited.emplace(item.ID, item.Depth).second) continue;
    models::Nodes* node = doc.Find(item.ID);
    if (node == nullptr) return Fail("error search node");
    bool found = false;
    int64_t depth = rule(node->Type, item.Depth, found);
    if (found) return node;
    if (depth > maxDepth) continue;
    for (const models::Edges* edge : doc.EdgesFrom(item.ID)) {
      if (doc.Find(edge->To) != nullptr) queue.push_back({edge->To, depth});
    }
  }
  return Fail(noClosing);
}

// Only Parallel nodes nest here. Example: from Parallel A the walk meets Parallel B (depth 1), an
// EndParallel (1 to 0), then a second EndParallel at depth 0, which closes A. An EndParallel never
// takes the depth below 0.
int64_t parallelDepth(const std::string& type, int64_t depth, bool& found) {
  if (type == c::Parallel) return depth + 1;
  if (type == c::EndParallel) {
    if (depth == 0) found = true;
    return depth > 0 ? depth - 1 : 0;
  }
  return depth;
}

// A Parallel opens a level as well as a ForNode, so an EndForNode closes the loop only once every
// inner block is balanced. Example: ForNode F, Parallel P (depth 1), EndParallel (back to 0),
// EndForNode at depth 0, which is found.
int64_t forDepth(const std::string& type, int64_t depth, bool& found) {
  if (type == c::ForNode || type == c::Parallel) return depth + 1;
  if (type == c::EndForNode) {
    if (depth == 0) found = true;
    return depth - 1;
  }
  if (type == c::EndParallel) return depth > 0 ? depth - 1 : 0;
  return depth;
}

}  // namespace

// Plain nodes follow only their first outgoing edge. A Parallel or ForNode jumps to its closing
// node, which is appended on the next turn, so a block's inner nodes never enter the sequence. The
// endId check applies only to nodes that open no block.
Result<Sequence> SearchConnection(const models::Builder& doc, const std::string& startId, const std::string& endId) {
  NodeController blocks;
  std::unordered_set<std::string> visited;
  Sequence sequence;
  std::string current = startId;
  while (true) {
    // Reaching any id a second time means the walk is going round, so it fails instead of looping.
    if (!visited.insert(current).second) return Fail("se detectó un ciclo en el nodo " + current);
    const models::Nodes* node = doc.Find(current);
    if (node == nullptr) return Fail("error search node");
    sequence.push_back(doc.CopyNode(*node));
    if (node->Type == c::Parallel) {
      Result<models::Nodes*> end = blocks.findMatchingEndParallel(doc, current);
      if (!end) return end.error();
      current = (*end)->ID;
      continue;
    }
    if (node->Type == c::ForNode) {
      Result<models::Nodes*> end = blocks.findMatchingEndFor(doc, current);
      if (!end) return end.error();
      current = (*end)->ID;
      continue;
    }
    if (current == endId) return sequence;
    const std::vector<const models::Edges*>& leaving = doc.EdgesFrom(current);
    // A node that is not endId and has no outgoing edge ends the search with an error.
    if (leaving.empty()) return Fail("no se encontró edge de salida desde el nodo " + current);
    current = leaving.front()->To;
  }
}

// ctx_ points at the context in use whichever constructor ran; only the default constructor owns
// its context.
NodeController::NodeController() : own_(std::make_unique<RunContext>()), ctx_(own_.get()) {}

NodeController::NodeController(RunContext& ctx) : ctx_(&ctx) {}

// The router's time and input text are recorded before the target is checked, so its response is
// stored even when no route could be selected. An empty target counts as no route. The new path
// ends at lastId, the node that ended the sequence being run.
Result<Sequence> NodeController::routerStep(models::Builder& doc, const models::Nodes& node, const std::string& text,
                                            const std::string& lastId) {
  const std::string& routerId = node.ID;
  doc.UpdateNodeTime(routerId);
  Result<RouterTyped> router = RouterController::CreateRouter(node);
  if (!router) return router.error();
  Result<std::string> target = RouterController{}.SelectNext(router->Config.Routes, text);
  doc.UpdateNodeResponse(routerId, text);
  if (!target) return target.error();
  if (target->empty()) return Fail("router " + routerId + " sin destino válido");
  return SearchConnection(doc, *target, lastId);
}

namespace {

// Times one node for the run's observer; does nothing without one.
class nodeTimer {
 public:
  nodeTimer(const RunHooks* hooks, const models::Nodes& node)
      : observer_(hooks ? hooks->Observer : nullptr), node_(node) {
    // The start time is taken only when there is an observer to report to.
    if (observer_) started_ = std::chrono::steady_clock::now();
  }
  // Reports the node once, with the error it ended with; passes err on.
  Error Done(Error err) {
    if (observer_) {
      observer_->NodeFinished(node_, started_, std::chrono::steady_clock::now() - started_, err);
      // Clearing the observer turns any later Done call into a plain pass-through, so a node is
      // reported at most once.
      observer_ = nullptr;
    }
    return err;
  }

 private:
  RunObserver* observer_;
  const models::Nodes& node_;
  std::chrono::steady_clock::time_point started_;
};

// A loop body's node that the loop does not send itself: its kind's executor, or the
// running text passed on for kinds without one.
NodeOutput runBodyNode(RunContext& ctx, models::Builder& doc, const std::string& text, const models::Nodes& node) {
  Executor executor = FindExecutor(node.Type);
  // In a loop body, kinds without an executor, such as a closing node, hand back the input text
  // with no error.
  if (executor == nullptr) return {text, Error()};
  return executor(ctx, doc, text, node);
}

// Only these kinds are timed for the observer; Start, End, the closing kinds and unknown kinds are
// never reported.
bool doesWork(const std::string& type) {
  return type == c::EndPoint || type == c::Transform || type == c::CalcPython || type == c::WritePython ||
         type == c::Router || type == c::Parallel || type == c::ForNode;
}

}  // namespace

// The outer loop runs one sequence after another. The inner loop stops at End, at a Stop output,
// at a failure, on cancellation, or after a Router. `held` keeps only the most recent executor or
// Parallel error: if an EndPoint fails and a later Transform succeeds, the walk ends with no
// error.
NodeOutput NodeController::ExecuteNodes(models::Builder& doc, Sequence sequence, const std::string& input) {
  RunContext& ctx = *ctx_;
  std::string text = input;
  Error held;
  for (;;) {
    // Set by a Router: what ran before it is done with, so a route that leads back to
    // an earlier node does not grow the sequence run after run.
    std::optional<Sequence> next;
    for (const models::Nodes& node : sequence) {
      // Cancellation is checked between nodes, so a node that is already running finishes before
      // the walk stops.
      if (ctx.Cancelled()) return {text, Fail(kCancelledText)};
      const std::string& type = node.Type;
      // End returns at once; any nodes listed after it never run.
      if (type == c::End) return {std::move(text), std::move(held)};
      nodeTimer timer(doesWork(type) ? ctx.Hooks : nullptr, node);

      if (Executor executor = FindExecutor(type)) {
        NodeOutput out = executor(ctx, doc, text, node);
        text = std::move(out.Text);
        held = timer.Done(out.Err);
        if (out.Stop) return {std::move(text), std::move(held)};
      } else if (type == c::Router) {
        // The last node of the current sequence becomes the end of the new path, so after a route
        // the walk still finishes at the same node.
        Result<Sequence> path = routerStep(doc, node, text, sequence.back().ID);
        // A routing failure ends the walk at once, unlike executor errors, which are only held.
        if (!path) return {text, timer.Done(path.error())};
        (void)timer.Done(Error());
        // Setting `next` makes the inner loop break after this node is counted, and the rest of
        // the old sequence is dropped.
        next = std::move(*path);
      } else if (type == c::Parallel) {
        Result<json::Value> joined = ExecuteParallel(doc, text, node);
        if (!joined) return {text, timer.Done(joined.error())};
        (void)timer.Done(Error());
        Result<std::string> written = json::Write(*joined);
        // The joined object becomes the running text. If it cannot be written, the text becomes
        // empty and the write error is held.
        text = written ? std::move(*written) : std::string();
        held = written ? Error() : written.error();
      } else if (type == c::ForNode) {
        Result<std::optional<std::string>> iterated = ExecuteFor(doc, text, node);
        if (!iterated) return {text, timer.Done(iterated.error())};
        (void)timer.Done(Error());
        if (*iterated) {  // nothing: a disabled loop, the running text goes through
          text = std::move(**iterated);
          held = Error();
        }
        doc.UpdateNodeResponse(node.ID, text);
      } else if (type == c::EndParallel || type == c::EndForNode) {
        // In a sequence from SearchConnection the closing node directly follows its opener, so it
        // records the block's joined or looped output as its response.
        doc.UpdateNodeResponse(node.ID, text);
      }
      // Start and unknown kinds pass the running text on unchanged.
      ctx.Counters.NodesDone.fetch_add(1, std::memory_order_relaxed);
      if (next) break;
    }
    if (!next) break;
    sequence = std::move(*next);
  }
  // A cancellation during the last node still makes the whole walk fail.
  if (ctx.Cancelled()) return {text, Fail(kCancelledText)};
  return {std::move(text), std::move(held)};
}

Result<models::Nodes*> NodeController::findMatchingEndParallel(const models::Builder& doc,
                                                               const std::string& parallelId) const {
  // The opener's id is built into both messages: the first is for a block with no branches, the
  // second for a block with no closing node.
  return findClosing(doc, parallelId, parallelDepth, "no se encontraron ramas desde el nodo parallel " + parallelId,
                     "no se encontró un EndParallel que cierre el nodo " + parallelId);
}

Result<models::Nodes*> NodeController::findMatchingEndFor(const models::Builder& doc, const std::string& forId) const {
  return findClosing(doc, forId, forDepth, "no se encontraron ramas desde el nodo for " + forId,
                     "no se encontró un EndForNode que cierre el nodo " + forId);
}

// Walks one branch along first existing edges up to the first top-level EndParallel, which is
// included, so the branch run records its own text there. Nested blocks stand in the branch as
// opener plus closer, the same way SearchConnection places them.
Result<Sequence> NodeController::collectBranchSequence(const std::string& parallelId, const std::string& branchStartId,
                                                       const models::Builder& doc) const {
  (void)parallelId;
  std::unordered_set<std::string> visited;
  Sequence sequence;
  std::string current = branchStartId;
  while (true) {
    if (!visited.insert(current).second) return Fail("se detectó un ciclo en la rama que parte del nodo " + branchStartId);
    const models::Nodes* node = doc.Find(current);
    if (node == nullptr) return Fail("error search node");
    sequence.push_back(doc.CopyNode(*node));
    if (node->Type == c::EndParallel) return sequence;
    // A nested block is stepped over as the main walk does: its inner nodes run once,
    // through the block, and not again as part of this branch.
    if (node->Type == c::Parallel || node->Type == c::ForNode) {
      Result<models::Nodes*> closing = node->Type == c::Parallel ? findMatchingEndParallel(doc, current)
                                                                 : findMatchingEndFor(doc, current);
      if (!closing) return closing.error();
      current = (*closing)->ID;
      // The closing node also enters `visited`, so a branch that leads back to it fails as a cycle
      // instead of running it again.
      if (!visited.insert(current).second) {
        return Fail("se detectó un ciclo en la rama que parte del nodo " + branchStartId);
      }
      sequence.push_back(doc.CopyNode(**closing));
    }
    // The walk moves on from the appended closer without testing it, so an inner EndParallel never
    // ends the branch.
    const models::Edges* next = utils::FirstExistingEdge(doc, current);
    if (next == nullptr) return Fail("no se encontró edge de salida desde el nodo " + current);
    current = next->To;
  }
}

// Every branch gets the same input text and shares the document, this controller and the run's
// context. Values are gathered under the mutex as {parallelId: {start: value}}. The block's
// response is stored only when every branch succeeds.
Result<json::Value> NodeController::ExecuteParallel(models::Builder& doc, const std::string& text,
                                                    const models::Nodes& node) {
  const std::string parallelId = node.ID;
  doc.UpdateNodeTime(parallelId);
  // The typed form only validates the config; the value itself is discarded.
  if (Result<ParallelNode> typed = ParallelController::CreateParallel(node); !typed) return typed.error();

  std::vector<std::string> starts;
  for (const models::Edges* edge : doc.EdgesFrom(parallelId)) {
    if (doc.Find(edge->To) != nullptr) starts.push_back(edge->To);
  }
  if (starts.empty()) return Fail("no se encontraron ramas de salida desde el nodo parallel " + parallelId);
  // The closing node is only checked for here; each branch walk finds its own end.
  if (Result<models::Nodes*> end = findMatchingEndParallel(doc, parallelId); !end) return end.error();

  json::Value result = json::Value::object();
  std::mutex mu;  // guards result and errors
  std::vector<Error> errors;  // in the order the branches failed
  // Two edges to the same start run that branch twice, and the later success overwrites the first
  // value under the same key.
  auto branch = [&](const std::string& start) {
    Error err;
    Result<Sequence> sequence = collectBranchSequence(parallelId, start, doc);
    if (!sequence) {
      err = sequence.error();
    } else {
      NodeOutput out = ExecuteNodes(doc, std::move(*sequence), text);
      if (out.Err) {
        err = out.Err;
      } else {
        json::Value value = ParallelController::NormalizeBranchResult(json::Value(out.Text));
        std::lock_guard lock(mu);
        result[parallelId][start] = std::move(value);
        return;
      }
    }
    std::lock_guard lock(mu);
    errors.push_back(err);
  };

  std::vector<std::thread> tasks;
  tasks.reserve(starts.size());
  for (const std::string& start : starts) {
    if (ctx_->Cancelled()) break;  // no branch starts once the run is cancelled
    try {
      // A thread that cannot be created is recorded as an error; the branches already started are
      // still joined.
      tasks.emplace_back(branch, std::cref(start));
    } catch (const std::system_error& e) {
      std::lock_guard lock(mu);
      errors.push_back(Fail(std::string("no se pudo iniciar la rama ") + start + ": " + e.what()));
    }
  }
  for (std::thread& t : tasks) t.join();  // every branch ends before the block does
  // Cancellation takes precedence over any branch error.
  if (ctx_->Cancelled()) return Fail(kCancelledText);
  // The first error recorded is the earliest to happen in time, not the first branch in edge
  // order.
  if (!errors.empty()) return errors.front();

  // When the result cannot be written, no response is stored but the result is still returned.
  if (Result<std::string> written = json::Write(result)) doc.UpdateNodeResponse(parallelId, *written);
  return result;
}

// Only ForNode and EndForNode change the depth here. Example: F, A, F2 (depth 1), B, EndForNode
// (back to 0), EndForNode at depth 0 gives the body A, F2, B, EndForNode, EndForNode.
Result<Sequence> NodeController::collectForSequence(const std::string& forId, const models::Builder& doc) const {
  Sequence body;
  const models::Edges* first = utils::FirstExistingEdge(doc, forId);
  // A ForNode with no existing outgoing edge gets an empty body rather than an error.
  if (first == nullptr) return body;
  std::unordered_set<std::string> visited;
  std::string current = first->To;
  int64_t depth = 0;
  while (true) {
    if (!visited.insert(current).second) return Fail("se detectó un ciclo en la rama que parte del nodo " + forId);
    const models::Nodes* node = doc.Find(current);
    if (node == nullptr) return Fail("error search node");
    body.push_back(doc.CopyNode(*node));
    if (node->Type == c::ForNode) {
      ++depth;
    } else if (node->Type == c::EndForNode) {
      if (depth == 0) return body;
      --depth;
    }
    const models::Edges* next = utils::FirstExistingEdge(doc, current);
    if (next == nullptr) return Fail("no se encontró edge de salida desde el nodo " + current);
    current = next->To;
  }
}

Result<std::optional<std::string>> NodeController::ExecuteFor(models::Builder& doc, const std::string& text,
                                                              const models::Nodes& node) {
  const std::string forId = node.ID;
  doc.UpdateNodeTime(forId);
  // The closing node is looked up first, so a loop without one fails before its body is walked.
  Result<models::Nodes*> end = findMatchingEndFor(doc, forId);
  if (!end) return end.error();
  const std::string endId = (*end)->ID;
  Result<Sequence> body = collectForSequence(forId, doc);
  if (!body) return body.error();

  std::vector<models::Nodes> measured;
  // Only EndPoint nodes with an edge into the ForNode are passed on as measured nodes; other
  // predecessors are ignored.
  for (const models::Edges* edge : doc.EdgesTo(forId)) {
    const models::Nodes* from = doc.Find(edge->From);
    if (from != nullptr && from->Type == c::EndPoint) measured.push_back(doc.CopyNode(*from));
  }

  Result<std::optional<std::string>> result = ForController{}.ExecuteFor(*ctx_, doc, *body, text, node, measured, runBodyNode);
  if (!result) return result.error();
  doc.UpdateNodeResponse(endId, *result ? **result : text);  // a disabled loop: the text passes through
  return result;
}

Result<std::string> RunFlow(models::Builder& doc, const RunHooks* hooks) {
  RunContext ctx;
  ctx.Hooks = hooks;
  // The context lives only for this call and carries just the hooks.
  return RunFlow(doc, ctx);
}

Result<std::string> RunFlow(models::Builder& doc, RunContext& ctx) {
  NodeController runner(ctx);
  // GenerateBuilder and NormalizeNodes run before Start and End are looked up, so the search sees
  // the regenerated index.
  if (Result<models::Builder*> generated = BuilderController{}.GenerateBuilder(&doc); !generated) {
    return generated.error();
  }
  doc.NormalizeNodes();

  // The index has no order of its own; take the first indexed node of each kind in
  // list order, so a document with several Start nodes runs the same way every time.
  const models::Nodes* start = nullptr;
  const models::Nodes* end = nullptr;
  if (doc.Nodes) {
    for (const models::Nodes& node : *doc.Nodes) {
      // An entry whose id the index resolves to a different entry is skipped, so Start and End are
      // always nodes that Find returns.
      if (doc.Find(node.ID) != &node) continue;
      if (start == nullptr && node.Type == c::Start) start = &node;
      if (end == nullptr && node.Type == c::End) end = &node;
    }
  }
  if (start == nullptr || end == nullptr) return Fail("error search node");

  Result<Sequence> sequence = SearchConnection(doc, start->ID, end->ID);
  if (!sequence) return sequence.error();
  Result<models::StartConfig> config = utils::GetNodeTyped<models::StartConfig>(*start);
  if (!config) return config.error();

  // Start's response is set to the payload before anything runs, and the payload becomes the first
  // running text.
  doc.Find(start->ID)->Response = config->Payload;
  NodeOutput out = runner.ExecuteNodes(doc, std::move(*sequence), config->Payload);
  // Cancellation is checked before the walk's own error, so a cancelled run reports cancellation
  // even when a node failed.
  if (ctx.Cancelled()) return Fail(kCancelledText);
  if (out.Err) return out.Err;
  return std::move(out.Text);
}

}  // namespace tulvar::controller
