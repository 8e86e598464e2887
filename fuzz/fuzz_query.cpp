// Fuzzes morvel-query on any bytes as its standard input: the first byte
// picks a clause set of up to four variables, the rest are the lines. No
// crash; a header and then one well-formed row per answer; every message
// names the program; exit 1 exactly when a message was written.
#include "fuzz_support.h"

#include "query/query.h"

#include <string>

namespace {

constexpr const char *kSets[] = {"0x0101", "0x0102", "0x0203", "0x0104", "0x0204", "0x0304", "0x0404"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const char *kcnf = kSets[data[0] % (sizeof kSets / sizeof kSets[0])];
  const std::string_view input = fuzz_script(data + 1, size - 1);
  FILE *in = tt_testOpenScript(input);
  MemoryStream out, err;
  char program[] = "morvel-query", threads[] = "--threads", one[] = "1";
  char *argv[] = {program, const_cast<char *>(kcnf), threads, one, nullptr};
  const int code = tt_queryMain(4, argv, in, out.f, err.f);
  fclose(in);
  const std::string o = out.text(), e = err.text();
  FUZZ_CHECK(code == 0 || code == 1);
  FUZZ_CHECK((code == 1) == !e.empty());
  FUZZ_CHECK(o.compare(0, 28, "truth_table,clauses,formula\n") == 0);
  FUZZ_CHECK(o.back() == '\n');
  for (size_t at = 0; at < e.size(); at = e.find('\n', at) + 1)
    FUZZ_CHECK(e.compare(at, 14, "morvel-query: ") == 0);
  for (size_t at = 28; at < o.size(); at = o.find('\n', at) + 1) {
    FUZZ_CHECK(o.compare(at, 2, "0x") == 0);
    const size_t comma = o.find(',', at);
    FUZZ_CHECK(comma != std::string::npos && comma < o.find('\n', at));
  }
  return 0;
}
