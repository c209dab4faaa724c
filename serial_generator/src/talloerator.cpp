// The generator's counting and its texts.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "generator_key.h"
#include "platform/text.h"
#include "tallo/talloerator.h"
#include "win32/time.h"

namespace {

constexpr ULONGLONG kCounterLimit = 0xFFFFFFFFFull;  // 36 bits: nine hex digits
constexpr size_t kMaxSerialText = 32;
constexpr size_t kMaxHeader = 10;

// The text is cut at 63 characters. The longest use, the title with an int of 11 characters, comes
// to 32, and titleBuffer has the same size, so whatever this returns fits there with its
// terminator.
std::u16string Format(const char* format, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return platform::WidenBytes(text);
}

// The first max characters of text (null taken as empty).
std::u16string Bounded(const WCHAR* text, size_t max) {
    return text ? std::u16string(text, platform::WideLengthBounded(text, max)) : std::u16string();
}

WCHAR titleBuffer[64];  // shared by every generator of the process

}  // namespace

CTalloerator::CTalloerator()
    : stationId(0), lastDate(0), counter(0), serialText{}, slotIndex(0), slotCount(0), header{} {}

CTalloerator& CTalloerator::operator=(const CTalloerator& other) = default;

// Works on copies of the date and the counter, so a refusal leaves the object as it was. A later
// day sets the counter to 0 before the advance, so the first increase of a day gives 1. A day
// earlier than lastDate resets nothing.
int CTalloerator::Acquire(int advance, const WCHAR* prefix) {
    LONGLONG day = tallo::Today();
    LONGLONG nextDate = lastDate;
    ULONGLONG next = counter;
    if (day > nextDate) {
        nextDate = day;
        next = 0;
    }
    if (advance != 0) {
        // The test is >= because QNSetSN can put the counter past the limit: 0x1000000000 goes to
        // 0 on the next advance, but with advance 0 it stays and prints ten digits.
        next = next >= kCounterLimit ? 0 : next + 1;
    }
    // The form "%s%09llX": the prefix given, then the counter. A text longer
    // than serialText can hold is refused before anything changes.
    std::u16string text = Bounded(prefix, kMaxSerialText + 1);
    text += Format("%09llX", static_cast<unsigned long long>(next));
    // The prefix was cut at 33 characters, one more than fits, so one that is too long still fails
    // here instead of being shortened. A prefix of 23 plus nine digits makes 32 and passes; 24
    // makes 33 and is refused.
    if (text.size() > kMaxSerialText) {
        return 0;
    }
    lastDate = nextDate;
    counter = next;
    SetSerialText(text.data(), text.size());
    return 1;
}

void CTalloerator::SetSerialText(const char16_t* text, size_t length) {
    length = length < kMaxSerialText ? length : kMaxSerialText;
    std::memcpy(serialText, text, length * sizeof(WCHAR));
    serialText[length] = 0;
}

// The header given is only a prefix for this text; the header member and the registry stay as they
// are until CreateQNSN or QNSave.
int CTalloerator::AcquireQNSN(int advance, const WCHAR* headerText) {
    return Acquire(advance, headerText);
}

int CTalloerator::AcquireSN(int advance) {
    return Acquire(advance, nullptr);
}

int CTalloerator::IncreaseQNSN(const WCHAR* headerText) {
    return AcquireQNSN(1, headerText);
}

int CTalloerator::IncreaseSN() {
    return AcquireSN(1);
}

// Leaves lastDate alone, so the value lasts only while the day does: the next Acquire on a later
// day starts again from 0.
int CTalloerator::QNSetSN(ULONGLONG value) {
    counter = value;
    std::u16string text = Format("%09llX", static_cast<unsigned long long>(counter));
    SetSerialText(text.data(), text.size());
    return 1;
}

int CTalloerator::QNSetSN(int value) {
    // A negative value is sign-extended: -1 makes the counter sixteen F digits, while the text
    // below shows only its low 32 bits, FFFFFFFF.
    counter = static_cast<ULONGLONG>(static_cast<LONGLONG>(value));
    SYSTEMTIME now;
    GetLocalTime(&now);
    struct tm date {};
    date.tm_year = now.wYear - 1900;
    date.tm_mon = now.wMonth - 1;
    date.tm_mday = now.wDay;
    char yymmdd[16];
    std::strftime(yymmdd, sizeof yymmdd, "%y%m%d", &date);
    // For station 11 on 2024-03-05, 0x2A gives B2403050002A. Five digits is a minimum width, so
    // larger values lengthen the text.
    std::u16string text = Format("%X%s%05X", static_cast<unsigned>(stationId), yymmdd,
                                 static_cast<unsigned>(counter & 0xFFFFFFFFu));
    SetSerialText(text.data(), text.size());
    return 1;
}

// Takes the slot after slotCount, so the slots must have been counted first. Ten header characters
// and nine digits make 19, which Acquire accepts, so only the save can fail.
int CTalloerator::CreateQNSN(const WCHAR* headerText) {
    counter = 0;
    std::u16string kept = Bounded(headerText, kMaxHeader);
    std::memcpy(header, kept.data(), kept.size() * sizeof(WCHAR));
    header[kept.size()] = 0;
    ++slotCount;
    slotIndex = slotCount;
    AcquireQNSN(0, header);
    return QNSave(slotIndex);
}

const WCHAR* CTalloerator::GetQNSN(ULONGLONG& counterOut) {
    counterOut = counter;
    return serialText;
}

const WCHAR* CTalloerator::GetSN(ULONGLONG& counterOut) {
    return GetQNSN(counterOut);
}

const WCHAR* CTalloerator::GetQN_Header_SN(ULONGLONG& counterOut) {
    return GetQNSN(counterOut);
}

const WCHAR* CTalloerator::GetQNSN() {
    return serialText;
}

const WCHAR* CTalloerator::GetSN() {
    return serialText;
}

const WCHAR* CTalloerator::GetQNSNHeader() {
    return header;
}

int CTalloerator::GetQNIndex() {
    return slotIndex;
}

const WCHAR* CTalloerator::GetTitle() {
    std::u16string text = Format("%s, StationID: %d", "Quantrel", stationId);
    std::memcpy(titleBuffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return titleBuffer;
}
