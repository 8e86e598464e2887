// The dense step: one step computed over a bitset of the New truth tables
// instead of truth table by truth table, for steps in which many are New:
// build the bitset (and the same-count) per row, decide maxActive, then
// every row's results from the rows that map onto it, merged back.
#include "engine/cost_model.h"
#include "engine/step_dense.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <omp.h>

namespace {

// The bitset of one step: only the rows with New entries are in it, each
// in the slot it took when it was built, so that a step whose New entries
// lie in a few rows touches a few pages of the block, not one in every
// stretch of the block's huge pages.
struct DenseBits {
  uint64_t *slots;
  const uint32_t *rowNews;  // New entries per row; 0: the row is not in the bitset
  const uint32_t *slotOf;   // per row with New entries, its slot
  const uint64_t *row(uint64_t r) const { return slots + uint64_t{slotOf[r]} * kRowWords; }
};

// nonSat: the New truth tables that a clause turns into 0 are the nonempty
// ones inside its zero rows; few, whatever the density.
// Only the rows with New entries hold this step's bits.
uint64_t tt_denseNonSat(const DensePlan &plan, const DenseBits &bits, uint64_t limit) {
  uint64_t n = 0;
  for (uint32_t z : plan.zeros)
    tt_eachSubset(z, [&](uint32_t T) {
      if (T < limit && bits.rowNews[T >> 16])
        n += bits.row(T >> 16)[(T >> 6) & (kRowWords - 1)] >> (T & 63) & 1;
    });
  return n;
}

// The array words of the row that comes next on one thread, asked for a
// few lines at a time between the passes of this row, which work in the
// caches: without them the row's first pass waited on memory for every
// line (the processor's prefetchers follow a stream only once it began).
struct RowAhead {
  const char *next = nullptr, *end = nullptr;
  void take(uint32_t lines) {
    for (; lines && next < end; --lines, next += 64) __builtin_prefetch(next);
  }
};

// All the results that land in row r, into acc; false when nothing could.
// With ahead, its lines are asked for along the way.
// sources has room for plan.rowSources numbers and as many pointers.
bool tt_denseRow(const RowKernels &kernels, const DensePlan &plan, const DenseBits &bits,
                 uint64_t rows, uint64_t r, uint64_t *acc, uint64_t *x, uint32_t *sources, RowAhead &ahead) {
  // A row without New entries was not written this step.
  alignas(64) static const uint64_t kNoRow[kRowWords + kRowPad] = {};
  const bool hasOwn = bits.rowNews[r] != 0;
  const uint64_t *own = hasOwn ? bits.row(r) : kNoRow;
  bool touched = hasOwn;
  const uint32_t *offsets = plan.offsets.data();

  auto rowOf = [&](uint32_t s) -> const uint64_t * {
    const uint64_t row = r | s;
    return row < rows && bits.rowNews[row] ? bits.row(row) : nullptr;
  };

  // Whole rows: several clauses name the same source row, so each is
  // ORed in once.
  uint32_t n = 0;
  const uint32_t *rests = plan.rowRests.data();
  for (const DensePlan::RowSource &source : plan.rowSourceList) {
    if (source.s & r) continue;
    bool avoided = false;
    for (uint32_t k = 0; k < source.restCount && !avoided; ++k) avoided = !(rests[source.restBegin + k] & r);
    if (avoided && rowOf(source.s)) sources[n++] = source.s;
  }
  const uint64_t **rowsOf = reinterpret_cast<const uint64_t **>(sources + (plan.rowSources | 1) + 1);
  for (uint32_t k = 0; k < n; ++k) rowsOf[k] = rowOf(sources[k]);
  touched |= n != 0;

  // What reaches every word, in the pass that sets acc: the whole rows,
  // the x4 clauses without word-offset rows and the like both-halves ones.
  WholeBoth wholeBoth[kMaxClauses];
  uint32_t nb = 0;
  for (const BothHalves &b : plan.both) {
    if (!plan.wholePass || !b.whole || (b.z4 & r)) continue;
    const uint64_t *src = rowOf(b.z4);
    if (src || hasOwn) wholeBoth[nb++] = {&b.in, src ? src : kNoRow};
    touched |= src != nullptr;
  }
  const uint32_t nt = hasOwn ? static_cast<uint32_t>(plan.wholeTerms.size()) : 0;
  const uint32_t nf = hasOwn ? plan.wholeFolds : 0;
  ahead.take(32);
  if (plan.wholePass) {
    kernels.wholeRow(acc, own, rowsOf, n, plan.wholeTerms.data(), nt, plan.inRow.data(), nf, wholeBoth, nb);
  } else {
    std::fill(acc, acc + kRowWords, 0);
    kernels.orRows(acc, rowsOf, n);
  }
  ahead.take(32);

  if (hasOwn)
    for (size_t k = plan.wholeRuns; k + 1 < plan.inRowRuns.size(); ++k) {
      const uint32_t first = plan.inRowRuns[k], n = plan.inRowRuns[k + 1] - first;
      const BothHalves *b = plan.runBoth[k] >= 0 ? &plan.both[plan.runBoth[k]] : nullptr;
      ahead.take(16);
      if (b && !(b->z4 & r)) {
        const uint64_t *src = rowOf(b->z4);
        kernels.inRowRun(acc, own, &plan.inRow[first], n, offsets, src ? src : kNoRow);
        touched |= src != nullptr;
      } else if (n == 1) {
        kernels.inRowClause(acc, own, nullptr, 0, plan.inRow[first], offsets);
      } else {
        kernels.inRowRun(acc, own, &plan.inRow[first], n, offsets, nullptr);
      }
    }

  for (const BothHalves &b : plan.both) {
    if ((plan.wholePass && b.whole) || (b.inRun && hasOwn) || (b.z4 & r)) continue;
    // The rows above that map onto this one: up to three are read where
    // they lie, more are ORed into x first.
    const uint64_t *xs[kMaxSources];
    int nx = 0;
    tt_eachSubset(b.z4, [&](uint32_t s) {
      const uint64_t *src = rowOf(s);
      if (!src) return;
      if (nx < kMaxSources) {
        xs[nx++] = src;
        return;
      }
      if (xs[0] != x) {
        std::copy(xs[0], xs[0] + kRowWords, x);
        kernels.orRows(x, xs + 1, static_cast<uint32_t>(nx - 1));
        xs[0] = x;
        nx = 1;
      }
      kernels.orRows(x, &src, 1);
    });
    ahead.take(16);
    if (nx || hasOwn) kernels.inRowClause(acc, own, xs, nx, b.in, offsets);
    touched |= nx != 0;
  }
  return touched;
}

// The rows pass's blocks: at most kBlocks, and a row starts at most
// kAhead - 1 blocks above the lowest not yet done (7168 rows of slack
// for a five-variable run, 64 MiB of bitset beyond this step's rows).
constexpr unsigned kBlockBits = 6;
constexpr unsigned kBlocks = 1u << kBlockBits;
constexpr uint64_t kAhead = 8;
// Rows a thread takes at a time in the rows pass, and so the counters
// that every thread updates (the rows taken and done, the chunks landed,
// the words scanned) are written once per grab rather than once per row:
// on 15 threads their cache lines bounced between the cores on every row.
constexpr uint64_t kGrabRows = 16;
static_assert(256 % kGrabRows == 0);

// A waiting thread's turn in a spin loop: a pause, and after a while its
// core to whatever else runs there, which may be the thread it waits for.
inline void tt_spinPause(unsigned &spins) {
  if (++spins > 64) {
    tt_yieldCore();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Slots a thread of a large run takes at a time: 2 MiB of bitset.
constexpr uint32_t kSlotBlock = 256;
static_assert(uint64_t{kSlotBlock} * kRowWords * 8 == uint64_t{2} << 20);

// How many of row r's pages were never touched.
constexpr unsigned kRowPages = kRowArrayWords / kPageWords;
static_assert(kRowArrayWords % kPageWords == 0);
unsigned tt_rowUntouched(const uint64_t *untouched, uint64_t r) {
  unsigned n = 0;
  for (uint64_t p = r * kRowPages; p < (r + 1) * kRowPages; ++p) n += tt_pageUntouched(untouched, p);
  return n;
}

}  // namespace

StepResult tt_denseStep(TtEngine &engine, const StepTask &task, bool choose, const uint64_t *only,
                        StepLanding *landed, bool carried) {
  const ClauseSet *set = &task.set;
  uint32_t *array = task.array.words;
  auto reference = [&] {
    if (landed) landed->known = false;
    return tt_nextStepPlain_c(engine, set->kcnf, task.startTT, task.array);
  };
  const DensePlan *planned = tt_densePlan(engine, *set);
  // Without the tables the step is the sparse one, after its own count of
  // the New entries (every chunk: `only` spares reads only here).
  if (!planned) return tt_sparseCounted(engine, task, landed);
  const int threads = tt_engineThreads(engine);
  const uint32_t last = task.startTT >> 4;
  const uint64_t chunks = last / kChunkWords + 1;
  const DensePlan &plan = *planned;
  const RowKernels &kernels = *engine.kernels->denseRows.run;

  const uint64_t words = uint64_t{last} + 1;
  const uint64_t rows = (words + kRowArrayWords - 1) / kRowArrayWords;
  // On one thread the rows come top down, each after the rows above it
  // that it reads: a row's bits can be built right before its results,
  // from the words that the merge then finds in cache, and the carry needs
  // the New entries per row alone (which measured faster on one core than
  // the next step's bits written as the rows are). Threads would have to
  // wait for each other's rows there: they write the next step's bits.
  const bool inPass = threads == 1;
  // The rows pass goes block by block (below), each block the rows of the
  // same top bits: at most kBlocks blocks; in one on one thread.
  unsigned blockShift = 0;
  while ((rows - 1) >> blockShift >> (inPass ? 0 : kBlockBits)) ++blockShift;
  const uint64_t blockRows = uint64_t{1} << blockShift;
  const uint64_t blocks = (rows + blockRows - 1) / blockRows;
  // A slot per row with New entries. In a run whose array has moved onto
  // huge pages the threads take them in blocks of their own, so that they
  // fault in different huge pages of the bitset at once (the last block of
  // each may stay partly unused); elsewhere one at a time, so that a step
  // with New entries in a few rows takes a few pages.
  const bool large = task.array.owned && task.array.bytes >= kLargeBlockBytes && threads > 1;
  const uint32_t slotBlock = large && task.array.huge ? kSlotBlock : 1;
  // Room for those and for kAhead blocks' rows more: the rows pass writes
  // the next step's bits beside this step's (below). Sized alike before
  // and after the move onto huge pages, so that the block stays where it is.
  const uint64_t capSlots =
      rows + (inPass ? 1 : std::max<uint64_t>(uint64_t{large ? kSlotBlock : 1u} * threads, kAhead * blockRows));
  const uint64_t bitsBytes = 8 * (capSlots * kRowWords + kRowPad);
  // Per thread: acc, x, the source rows' numbers and their pointers; the
  // build pass's copy of a partly touched row goes at the end, where the
  // rows pass packs a row's next bits.
  const uint64_t perThread =
      2 * (kRowWords + kRowPad) + plan.rowSources / 2 + 1 + plan.rowSources + kRowArrayWords / 2;
  // The carry: per row its New entries and slot, this step's on one side,
  // the next step's written on the other as the rows are.
  TtEngine::DenseCarry &carry = engine.carry;
  if (carry.rows != rows) {
    tt_free(engine.memory, carry.rowNews, carry.bytes);
    carry = {};
    carry.rowNews = static_cast<uint32_t *>(tt_tryMalloc(engine.memory, 16 * rows));
    if (carry.rowNews) {
      carry.bytes = 16 * rows;
      carry.rows = rows;
    }
    carried = false;
  }
  void *block = tt_stepScratch(engine, bitsBytes);
  carried = carried && block != nullptr && (inPass ? !carry.bits : carry.bits && carry.slots == block);
  // Without the bits the carry holds the counts only: the rows pass builds each row's bits.
  const bool buildInPass = carried && inPass;
  TtBlock countBlock(engine, 4 * chunks);
  TtBlock threadBlock(engine, 8 * threads * perThread);
  TtBlock poolBlock(engine, 4 * capSlots + 8 * (capSlots / 64 + 1));
  if (!block || !carry.rowNews || !countBlock || !threadBlock || !poolBlock) return reference();
  uint32_t *rowNews = carry.rowNews + 2 * rows * static_cast<uint64_t>(carry.side);
  uint32_t *slotOf = rowNews + rows;
  uint32_t *nextNews = carry.rowNews + 2 * rows * static_cast<uint64_t>(carry.side ^ 1);
  uint32_t *nextSlot = nextNews + rows;
  const DenseBits bits{static_cast<uint64_t *>(block), rowNews, slotOf};
  uint32_t *counts = countBlock.as<uint32_t>();
  uint64_t *scratch = threadBlock.as<uint64_t>();

  uint64_t news = 0, same = 0, rowsWithNews = 0;
  std::atomic<uint32_t> slotsTaken{0};
  const uint64_t *untouched = tt_arrayUntouched(engine, task.array);
  // Row r's New entries into the bitset at `into`.
  auto build = [&](uint64_t r, uint64_t *into, uint64_t *local, bool stream) {
    const uint64_t base = r * kRowArrayWords, count = std::min(kRowArrayWords, words - base);
    const uint32_t *row = array + base;
    if (tt_rowUntouched(untouched, r)) {
      // Only the touched pages are read, into a copy with zeros for the rest.
      uint32_t *copy = reinterpret_cast<uint32_t *>(local + perThread - kRowArrayWords / 2);
      tt_forPageRuns(untouched, base, base + count, [&](uint64_t w0, uint64_t w1, bool touched) {
        if (touched)
          memcpy(copy + (w0 - base), array + w0, 4 * (w1 - w0));
        else
          memset(copy + (w0 - base), 0, 4 * (w1 - w0));
      });
      row = copy;
    }
    return kernels.buildRow(row, count, r, into, local, plan, stream);
  };
  if (buildInPass) {
    // The slots in row order; the bits come in the rows pass.
    for (uint64_t r = 0; r < rows; ++r) {
      if (rowNews[r]) slotOf[r] = static_cast<uint32_t>(rowsWithNews++);
      news += rowNews[r];
    }
  } else if (carried) {
    // The last step left the bits, the counts and the same-count.
    for (uint64_t r = 0; r < rows; ++r) {
      news += rowNews[r];
      rowsWithNews += rowNews[r] != 0;
    }
    same = carry.same;
  } else {
#pragma omp parallel num_threads(threads) reduction(+ : news, same, rowsWithNews) if (rows > 1)
  {
    uint64_t *local = scratch + static_cast<uint64_t>(omp_get_thread_num()) * perThread;
    // A row is built into the thread's next slot, which it keeps only when
    // the row has New entries; a row without them writes nothing there.
    uint32_t slot = slotsTaken.fetch_add(slotBlock, std::memory_order_relaxed);
    uint32_t blockEnd = slot + slotBlock;
#pragma omp for schedule(dynamic, 4)
    for (uint64_t r = 0; r < rows; ++r) {
      const unsigned blank = tt_rowUntouched(untouched, r);
      if ((only && !tt_chunkMarked(only, r / 4)) || blank == kRowPages) {
        rowNews[r] = 0;  // no New entry can be there: nothing to read
        continue;
      }
      RowCounts c = build(r, bits.slots + uint64_t{slot} * kRowWords, local, true);
      rowNews[r] = static_cast<uint32_t>(c.news);
      if (c.news) {
        slotOf[r] = slot;
        if (++slot == blockEnd) {
          slot = slotsTaken.fetch_add(slotBlock, std::memory_order_relaxed);
          blockEnd = slot + slotBlock;
        }
      }
      news += c.news;
      same += c.same;
      rowsWithNews += c.news != 0;
    }
  }
  }
  if (landed) *landed = StepLanding{true, {}};
  if (news == 0) return {};
  tt_growArrayPages(engine, task.array, news, words);

  // A chunk of the scans is four rows.
  static_assert(kChunkWords == 4 * kRowArrayWords);
  for (uint64_t c = 0; c < chunks; ++c) {
    counts[c] = 0;
    for (uint64_t r = 4 * c; r < std::min(rows, 4 * c + 4); ++r) counts[c] += rowNews[r];
  }
  // The sparse step may take the scratch block for its list: the bitset
  // is not read again.
  const double perRow =
      plan.wordCost * tt_denseRowScale(engine.kernels->denseRows.build) * (inPass ? kOneThreadRowScale : 1.0);
  if (choose && !tt_preferDense(*set, perRow, news, rowsWithNews, rows))
    return tt_sparseStep(engine, task, counts, news, landed, untouched);
  StepResult result;
  // The walk reads the array: rows without New entries are not written
  // to the bitset and hold what an earlier step left there.
  ActiveWalk walk =
      tt_maxActiveWalk_c(*set, array, last, nullptr, counts, tt_walkBudget(words), result.maxActive, untouched);
  if (walk == ActiveWalk::OutOfBudget) return reference();
  result.diff = walk == ActiveWalk::Found;
  // Before the rows pass, which may write the next step's bits over these.
  if (!buildInPass) result.nonSat = tt_denseNonSat(plan, bits, words * 16);

  // The next step's bits take the slots that no row of this step holds.
  // Row r reads only rows r | s, so a block of rows reads only the blocks
  // whose numbers hold its own: with the blocks in ascending order, no
  // block still to come reads a block done, whose slots then take the
  // next bits of the blocks after it. A row starts at most kAhead - 1
  // blocks above the lowest block not yet done: then this step's rows and
  // kAhead blocks' next rows hold slots at most, and the free slots never
  // run out. Blocks are freed as they are done, without a barrier: a
  // thread that shares its core with another process holds the others up
  // only when they get that far ahead of it.
  uint64_t *used = poolBlock.as<uint64_t>();  // a bit per slot, then the free slots
  uint32_t *freeList = reinterpret_cast<uint32_t *>(used + capSlots / 64 + 1);
  uint64_t freeCount = 0;
  if (!inPass) {
    std::fill(used, used + capSlots / 64 + 1, 0);
    for (uint64_t r = 0; r < rows; ++r)
      if (rowNews[r]) used[slotOf[r] >> 6] |= uint64_t{1} << (slotOf[r] & 63);
    for (uint64_t s = 0; s < capSlots; ++s)
      if (!(used[s >> 6] >> (s & 63) & 1)) freeList[freeCount++] = static_cast<uint32_t>(s);
  }
  // The free slots from freeNext to freeEnd (modulo capSlots); the blocks
  // below `frontier` are done and their slots freed.
  std::atomic<uint64_t> freeNext{0}, freeEnd{freeCount}, frontier{0}, rowsTaken{0};
  std::atomic<uint32_t> rowsDone[kBlocks] = {};
  uint64_t nextSame = 0;
  auto blockEnd = [&](uint64_t b) { return std::min(rows, (b + 1) * blockRows); };
  // Called by the thread that finished block b's last row.
  auto blockDone = [&] {
#pragma omp critical(tt_denseBlocksFreed)
    {
      uint64_t f = frontier.load(std::memory_order_relaxed), end = freeEnd.load(std::memory_order_relaxed);
      for (; f < blocks && rowsDone[f].load(std::memory_order_acquire) == blockEnd(f) - f * blockRows; ++f)
        for (uint64_t r = f * blockRows; r < blockEnd(f); ++r)
          if (rowNews[r]) freeList[end++ % capSlots] = slotOf[r];
      freeEnd.store(end, std::memory_order_release);
      frontier.store(f, std::memory_order_release);
    }
  };

  // Rows of a block are independent: each reads the bitset and writes its
  // own part of the array and its own next bits. Top rows first, so that
  // the rows they read are still in cache when the rows below, which read
  // them too, come. Each row's next bits are packed as it is merged,
  // counted while in cache and streamed into a free slot; on one thread
  // each row's bits are built before its results instead, where the
  // carry holds the counts alone. The rows are handed out in order, as
  // the threads free up, kGrabRows at a time.
#pragma omp parallel num_threads(threads) reduction(+ : same, nextSame) if (rows > 1)
  {
    uint64_t *acc = scratch + static_cast<uint64_t>(omp_get_thread_num()) * perThread;
    uint64_t *x = acc + kRowWords + kRowPad;
    uint32_t *sources = reinterpret_cast<uint32_t *>(x + kRowWords + kRowPad);
    uint64_t *next = acc + perThread - kRowArrayWords / 2;
    // A grab's rows lie in one block and in one word of the chunk mask:
    // grab divides blockRows and 256. Indices past the last row of a
    // partial block stand for no row.
    const uint64_t grab = std::min<uint64_t>(kGrabRows, blockRows);
    for (uint64_t k0; (k0 = rowsTaken.fetch_add(grab, std::memory_order_relaxed)) < blocks * blockRows;) {
      const uint64_t b = k0 / blockRows, top = (b + 1) * blockRows - 1;
      unsigned spins = 0;
      if (!inPass)
        while (b >= frontier.load(std::memory_order_acquire) + kAhead) tt_spinPause(spins);
      uint64_t landedBits = 0;
      uint32_t done = 0;
      for (uint64_t k = k0; k < k0 + grab; ++k) {
        const uint64_t r = top - (k - b * blockRows);
        if (r >= rows) continue;
        ++done;
        if (buildInPass && rowNews[r])
          same += build(r, bits.slots + uint64_t{slotOf[r]} * kRowWords, acc, false).same;
        // On one thread the next row is r - 1, whose words its build or
        // merge reads first.
        RowAhead ahead;
        if (inPass && r > 0) {
          ahead.next = reinterpret_cast<const char *>(array + (r - 1) * kRowArrayWords);
          ahead.end = ahead.next + 4 * kRowArrayWords;
        }
        uint64_t made = 0;
        if (tt_denseRow(kernels, plan, bits, rows, r, acc, x, sources, ahead)) {
          ahead.take(kRowArrayWords / 16);
          const uint64_t base = r * kRowArrayWords;
          made = tt_mergeRowTold(engine, kernels, array, base, std::min(kRowArrayWords, words - base), acc,
                                 inPass ? nullptr : next);
          landedBits |= uint64_t{1} << (r / 4 & 63);
          if (made && !inPass) {
            const uint64_t at = freeNext.fetch_add(1, std::memory_order_relaxed);
            // Published by the block freed last, which is there by now.
            while (at >= freeEnd.load(std::memory_order_acquire)) tt_spinPause(spins);
            const uint32_t slot = freeList[at % capSlots];
            nextSame += kernels.keepRow(next, made, r, bits.slots + uint64_t{slot} * kRowWords, plan, true);
            nextSlot[r] = slot;
          }
        }
        nextNews[r] = static_cast<uint32_t>(made);
      }
      if (landed && landedBits)
        __atomic_fetch_or(&landed->chunks[(top - (k0 - b * blockRows)) / 256], landedBits, __ATOMIC_RELAXED);
      if (!done) continue;
      engine.scanWords.fetch_add(done * kRowArrayWords, std::memory_order_relaxed);
      if (!inPass && rowsDone[b].fetch_add(done, std::memory_order_acq_rel) + done == blockEnd(b) - b * blockRows)
        blockDone();
    }
  }

  // The next step's bits, counts and same-count, for a step told of this
  // one's landing.
  carry.valid = true;
  carry.array = array;
  carry.startTT = task.startTT;
  carry.kcnf = set->kcnf;
  carry.slots = block;
  carry.bits = !inPass;
  carry.same = nextSame;
  carry.side ^= 1;
  if (buildInPass) result.nonSat = tt_denseNonSat(plan, bits, words * 16);
  result.same = same;
  result.news = news;
  return result;
}
