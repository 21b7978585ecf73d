// A disk object whose Execute records every request and answers from a
// script, so that command methods can be checked without any transport.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/tax_disk_v1.h"
#include "device/tax_disk_v2.h"

using namespace skp;

struct RecordedRequest {
    std::array<unsigned char, 16> block{};
    std::size_t blockLen = 0;
    int receive = 0;
    std::size_t length = 0;           // send: bytes sent; receive: capacity offered
    std::vector<unsigned char> data;  // send only (when data are kept)
};

struct ScriptedReply {
    std::uint32_t status = 0;
    std::vector<unsigned char> answer;  // receive only
};

template <class Disk>
class Recording : public Disk {
public:
    std::vector<RecordedRequest> requests;
    std::deque<ScriptedReply> replies;  // used in order; when empty, `fallback` answers
    std::function<ScriptedReply(const RecordedRequest&)> fallback;
    bool keepData = true;

    std::uint32_t Execute(skp::platform::DiskHandle, const unsigned char* block, std::size_t& blockLen,
                          int receive, unsigned char* data, std::size_t& dataLen) override {
        RecordedRequest q;
        q.blockLen = blockLen;
        std::memcpy(q.block.data(), block, blockLen < 16 ? blockLen : 16);
        q.receive = receive;
        q.length = dataLen;
        if (!receive && keepData && data) q.data.assign(data, data + dataLen);
        requests.push_back(std::move(q));
        ScriptedReply r;
        if (!replies.empty()) {
            r = std::move(replies.front());
            replies.pop_front();
        } else if (fallback) {
            r = fallback(requests.back());
        }
        if (receive) {
            // As the transport does: an answer over the capacity gives 4 and the needed length.
            if (r.answer.size() > dataLen) {
                dataLen = r.answer.size();
                return 4;
            }
            if (!r.answer.empty()) std::memcpy(data, r.answer.data(), r.answer.size());
            dataLen = r.answer.size();
        }
        return r.status;
    }
};

using RecordingV1 = Recording<CTaxDiskV1>;
using RecordingV2 = Recording<CTaxDiskV2>;

// "FE 03 00 ..." (blanks ignored) to bytes.
inline std::vector<unsigned char> HexBytes(const std::string& text) {
    std::vector<unsigned char> out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (hi < 0) hi = v;
        else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::vector<unsigned char> Pattern(std::size_t n, unsigned seed = 1) {
    std::vector<unsigned char> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return v;
}
