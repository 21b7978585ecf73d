// The disk state kept in a file between runs: one "name value" a line,
// values in hexadecimal where they are bytes.
#include <sstream>

#include "virtual_disk.h"

namespace skp::emu {
namespace {

std::string Hex(const Bytes& b) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s.push_back(hex[c >> 4]);
        s.push_back(hex[c & 15]);
    }
    return s.empty() ? "-" : s;
}

bool Unhex(const std::string& s, Bytes& out) {
    out.clear();
    if (s == "-") return true;
    if (s.size() % 2) return false;
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = v(s[i]), lo = v(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

}  // namespace

std::string VirtualTaxDisk::Serialize() const {
    const DiskState& s = state_;
    std::ostringstream o;
    o << "pin " << Hex(Bytes(s.pin.begin(), s.pin.end())) << "\n";
    o << "retries " << s.retriesLeft << "\n";
    o << "locked " << (s.locked ? 1 : 0) << "\n";
    o << "random " << s.randomCounter << "\n";
    o << "rtcrandom " << s.rtc.randomCounter << "\n";
    o << "rtckey " << (s.rtc.keyPresent ? 1 : 0) << "\n";
    o << "rtcinit " << Hex(s.rtc.initRecord) << "\n";
    o << "declaredate " << Hex(s.lastDeclareDate) << "\n";
    o << "login " << Hex(s.loginInfo) << "\n";
    for (const TaxApp& a : s.apps) o << "app " << unsigned(a.number) << " " << Hex(Bytes(a.name.begin(), a.name.end())) << "\n";
    for (const auto& [n, r] : s.managementRecords) o << "manage " << unsigned(n) << " " << Hex(r) << "\n";
    for (const auto& d : s.declarations) o << "declare " << Hex(d.selector) << " " << Hex(d.data) << "\n";
    for (const auto& [k, v] : s.controlData) o << "control " << k << " " << Hex(v) << "\n";
    for (const auto& v : s.distributedVolumes) o << "volume " << Hex(v) << "\n";
    for (const auto& [k, v] : s.rtc.invoices) o << "rtcinvoice " << k << " " << Hex(v) << "\n";
    for (const auto& [k, v] : s.rtc.volumes) o << "rtcvolume " << k << " " << Hex(v) << "\n";
    return o.str();
}

bool VirtualTaxDisk::Deserialize(const std::string& text) {
    DiskState& s = state_;
    std::istringstream in(text);
    std::string line;
    bool appsSeen = false;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string name, a, b;
        l >> name >> a >> b;
        Bytes bytes;
        try {
            if (name == "pin" && Unhex(a, bytes)) s.pin.assign(bytes.begin(), bytes.end());
            else if (name == "retries") s.retriesLeft = static_cast<unsigned>(std::stoul(a));
            else if (name == "locked") s.locked = a == "1";
            else if (name == "random") s.randomCounter = std::stoull(a);
            else if (name == "rtcrandom") s.rtc.randomCounter = std::stoull(a);
            else if (name == "rtckey") s.rtc.keyPresent = a == "1";
            else if (name == "rtcinit" && Unhex(a, bytes)) s.rtc.initRecord = bytes;
            else if (name == "declaredate" && Unhex(a, bytes)) s.lastDeclareDate = bytes;
            else if (name == "login" && Unhex(a, bytes)) s.loginInfo = bytes;
            else if (name == "app" && Unhex(b, bytes)) {
                if (!appsSeen) s.apps.clear();
                appsSeen = true;
                s.apps.push_back({static_cast<unsigned char>(std::stoul(a)), std::string(bytes.begin(), bytes.end())});
            } else if (name == "manage" && Unhex(b, bytes)) s.managementRecords[static_cast<unsigned char>(std::stoul(a))] = bytes;
            else if (name == "declare" && Unhex(b, bytes)) {
                Bytes sel;
                if (Unhex(a, sel)) s.declarations.push_back({sel, bytes});
            } else if (name == "control" && Unhex(b, bytes)) s.controlData[a] = bytes;
            else if (name == "volume" && Unhex(a, bytes)) s.distributedVolumes.push_back(bytes);
            else if (name == "rtcinvoice" && Unhex(b, bytes)) s.rtc.invoices[std::stoi(a)] = bytes;
            else if (name == "rtcvolume" && Unhex(b, bytes)) s.rtc.volumes[std::stoi(a)] = bytes;
        } catch (...) {
            return false;
        }
    }
    if (s.retriesLeft > s.maxRetries) s.retriesLeft = s.maxRetries;
    return true;
}

}  // namespace skp::emu
