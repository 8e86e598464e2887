// Fatal errors through the sink: one message form, then the recovery
// point of whoever owns the sink.
#include "platform/platform.h"

void tt_vmessage(FILE *err, const char *format, va_list args) {
  fputs("Error morvel: ", err);
  vfprintf(err, format, args);
  fputc('\n', err);
}

void tt_vfatal(const TtErrorSink &sink, int code, const char *format, va_list args) {
  if (sink.beforeFatal) code = sink.beforeFatal(sink.owner, code);
  tt_vmessage(sink.err, format, args);
  throw TtFatal{code};
}

void tt_fatal(const TtErrorSink &sink, int code, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tt_vfatal(sink, code, format, args);
}
