/*
 * Turns each disk operation into one call that fixes its A and B bytes and data length, while the
 * opcode comes from the catalogue at compile time for generation G. Plain sends and receives go
 * through SendOf and ReceiveOf to the block builders of CTaxDisk, and fixed-position answers
 * through its Receive helpers. Longer transfers start with a first piece and go on with data-link
 * commands, so their pieces must follow each other on the same disk.
 */
#include "device/tax_disk_commands.h"

namespace skp {

using C = DiskCommand;

// ---- session

template <int G>
std::uint32_t CTaxDiskCommands<G>::OpenDisk(unsigned char* answer, std::size_t& length) {
    return ReceiveOf<C::Open>(0, 0, answer, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::CloseDisk() {
    // With null data and length 0 the check byte is 0. handle_ is not changed here.
    return SendOf<C::Close>(0, 0, nullptr, 0);
}

// ---- disk state

template <int G>
std::uint32_t CTaxDiskCommands<G>::GetCurStatus(std::uint16_t& status) {
    // Answer bytes 0x12 0x34 give 0x1234; on a nonzero result status keeps its old value.
    return ReceiveWord(Op<C::CurrentStatus, AnswerShape::Word>(), status);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::GetClock(unsigned char clock[7]) {
    return ReceiveClock(Op<C::Clock, AnswerShape::Clock>(), clock);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::QuerySpace(std::uint32_t& count) {
    // The received length is not checked: bytes 00 00 01 02 give 258, but a lone byte 01 gives
    // 16,777,216, because the zero-filled rest still counts as the lower bytes.
    return ReceiveCount(Op<C::QuerySpace, AnswerShape::Count>(), count);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::GetDiskVersion(unsigned char* out, std::size_t& length) {
    // With result 0, an answer of 40 bytes and a capacity of 16 copies 16 and sets length to 16.
    // On a nonzero result length still holds the capacity, so check the result first.
    return ReceiveCopied(Op<C::DiskVersion, AnswerShape::Copied>(), 0, out, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::GetChallenge(unsigned char a, unsigned char* out, std::size_t& length) {
    return ReceiveCopied(Op<C::GetChallenge, AnswerShape::Copied>(), a, out, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::GetFactor(unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::GetFactor>(0, 0, buffer, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ReadManageRecord(unsigned char record, unsigned char* buffer,
                                                    std::size_t& length) {
    return ReceiveOf<C::ReadManagementRecord>(record, 0, buffer, length);
}

// ---- PIN, tax application, keys, authentication

template <int G>
std::uint32_t CTaxDiskCommands<G>::CheckPIN(const unsigned char pin[8]) {
    // The length is fixed, so pin must point to 8 readable bytes. Masking hangs on the masked flag
    // of the catalogue row, not on this call.
    return SendOf<C::CheckPin>(0, 0, pin, 8);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ModifyPIN(const unsigned char pins[16]) {
    return SendOf<C::ModifyPin>(0, 0, pins, 16);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::SelectTaxApp(unsigned char app) {
    return SendOf<C::SelectTaxApp>(app, 0, nullptr, 0);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::UpdateLoginInfo(const unsigned char* data, std::size_t length) {
    return SendOf<C::UpdateLoginInfo>(0, 0, data, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::UpdateKey(const unsigned char* data, std::size_t length) {
    return SendOf<C::UpdateKey>(0, 0, data, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ExternalAuthenticate(unsigned char a, const unsigned char data[16]) {
    return SendOf<C::ExternalAuthenticate>(a, 0, data, 16);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::InternalAuthenticate(const unsigned char data[8]) {
    return SendOf<C::InternalAuthenticate>(0, 0, data, 8);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::DataEnDecrypt(unsigned char mode, const unsigned char* data,
                                                 std::size_t length) {
    return SendOf<C::DataEnDecrypt>(mode, 0, data, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ExecuteSafeCommand(const unsigned char* data, std::size_t length) {
    return WriteLongOf<C::ExecuteSafeCommand>(0, data, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::RtcChannel(unsigned char a, const unsigned char* data, std::size_t length) {
    return SendOf<C::RtcChannel>(a, 0, data, length);
}

// ---- answers and data link

template <int G>
std::uint32_t CTaxDiskCommands<G>::ReadAnswer(unsigned char b, unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::ReadAnswer>(0, b, buffer, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ReadAnswerLong(std::string& out) {
    // The lambda supplies the first piece with B = 1; ReadLongOf adds the data-link read opcode
    // for the rest.
    return ReadLongOf<C::ReadAnswer>(
        [this](unsigned char* buffer, std::size_t& length) { return ReadAnswer(1, buffer, length); }, out);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ReadAnswerLong(LongAnswer& answer) {
    return ReadLongOf<C::ReadAnswer>(
        [this](unsigned char* buffer, std::size_t& length) { return ReadAnswer(1, buffer, length); }, answer);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::DataLinkRead(unsigned char b, unsigned char* buffer, std::size_t& length) {
    return ReceiveOf<C::DataLinkRead>(0, b, buffer, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::DataLinkWrite(unsigned char b, const unsigned char* data, std::size_t length) {
    return SendOf<C::DataLinkWrite>(0, b, data, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ContinueWrite(const unsigned char* data, std::size_t length) {
    // The skp:: qualifier is needed: inside the class the plain name finds this two-argument
    // member, which hides the namespace function.
    return skp::ContinueWrite(*this, Op<C::DataLinkWrite>(), data, length);
}

template <int G>
std::uint32_t CTaxDiskCommands<G>::ContinueRead(std::string& out) {
    return skp::ContinueRead(*this, Op<C::DataLinkRead>(), out);
}

// The member bodies are visible only here and the header declares both instantiations extern, so
// other sources link against these two. They also compile each non-template member for both
// generations, so a command used above that lacks an opcode in either one stops the build.
template class CTaxDiskCommands<1>;
template class CTaxDiskCommands<2>;

}  // namespace skp
