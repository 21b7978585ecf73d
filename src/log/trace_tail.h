// The lines of a request's trace that make the log a full record of it, so
// that a run can be replayed from the log alone. They come beside the
// classic lines (banners, "hdev", "cmd ", "send", "recv", "ret "), whose
// form stays as it is; readers that do not know these titles skip them.
//
//   before the answer
//     "rcap" : the capacity of a receive, in decimal ("65536")
//     "slen" : the length of a send of more than the 2,048 bytes that "send"
//              shows, in decimal ("100012")
//   after the answer
//     "rcvx" : the data received after the first 2,048 bytes that "recv"
//              shows, 2,048 bytes a line; for a receive that failed with a
//              status word, every byte the disk returned (there is no "recv")
//     "rlen" : a receive whose answer was longer than its capacity (code 4):
//              the length the disk wanted to return, in decimal
//   of the proxy's answers (beside its verification trace: a separator, "xml",
//   "clientrand", "proxyrand", "verify")
//     "peerverify" : the verification value the answer carried (the 32
//              characters after its marker, or fewer), after its "verify"
//     "reply" : an answer taken without verification (it holds an error
//              element, or no verification line), whole
//   of an open and of an export
//     "open" : the handle ("%08x") and the interface path a disk was opened on
//     "call" : the export whose commands follow on this thread ("TC_OpenDisk")
//
// Each function hands its lines to a sink, one (title, text) at a time, so
// that the transport can write them one by one or gather them with the
// other lines of the request; LogTraceLine writes one line to the log.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skp {

using TraceLineSink = void (*)(void* context, const char* title, const char* text);

// g_log's sink: one entry per line (context unused).
void LogTraceLine(void* context, const char* title, const char* text);

// The lines known before the answer: "rcap" for a receive, "slen" for a send
// of more than 2,048 bytes.
void TraceRequestTail(int receive, std::size_t length, TraceLineSink sink, void* context);

// The lines known after it: length is the data length as the transport left
// it (received bytes; with code 4 the length needed).
void TraceAnswerTail(int receive, const unsigned char* data, std::size_t length, std::uint32_t result,
                     TraceLineSink sink, void* context);

// "open" after a path was opened (any handle value, valid or not).
void TraceOpen(std::uint32_t handle, const char* path, TraceLineSink sink, void* context);

// "call" with the export's name, taken from a function name ("TC_GetClock",
// or a whole signature "int skp::TC_GetClock(unsigned char, char*)").
// Nothing when the name holds no "TC_".
void TraceCall(const char* function, TraceLineSink sink, void* context);

// "peerverify" with at most 32 characters of value.
void TraceProxyPeerVerify(const char* value, std::size_t length, TraceLineSink sink, void* context);
// "reply" with the whole answer text.
void TraceProxyReply(const char* text, TraceLineSink sink, void* context);

}  // namespace skp
