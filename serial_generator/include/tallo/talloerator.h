// The serial-number generator of the production station. A generator holds
// one counter and one header and keeps them in the registry key
// HKEY_LOCAL_MACHINE "Software\Quantrel\Quantrel MFG Kit", one record per
// header (a header slot: LastSN<n>, LastSN<n>-Header, LastSN<n>-USB) plus
// StationID and LastDate. A serial number is the header followed by the
// counter as nine upper-case hexadecimal digits; the counter starts again
// at 0 on each new day and after 0xFFFFFFFFF.
//
// Results are 1 for success and 0 for failure unless said otherwise. A
// returned text points into the generator (into the library's one title
// buffer for GetTitle) and stays valid until the next call that changes
// it; the caller never frees it. A generator is used by one thread at a
// time. The initialisations run the station-id and date dialogs on the GUI
// thread (an Application must run).
#pragma once

#include "tallo/export.h"
#include "win32/types.h"

class TALLO_API CTalloerator {
public:
    CTalloerator();
    CTalloerator& operator=(const CTalloerator& other);

    // The header-slot family, as the station uses it.
    // Runs both dialogs and finds (or creates and saves) the slot whose
    // stored header occurs in header; 0 when a dialog is cancelled or the
    // date refused.
    int QNInitialize(const WCHAR* header);
    // Advances the counter; the text is header then the counter. 0, with
    // nothing changed, when that text would be longer than 32 characters.
    int IncreaseQNSN(const WCHAR* header);
    // Counter := value; the text is the counter alone ("%09llX").
    int QNSetSN(ULONGLONG value);
    // Counter := value (sign-extended); the text is the station id, today's
    // date (yymmdd) and the counter's low 32 bits ("%X%s%05X").
    int QNSetSN(int value);
    // Appends a slot for header (its first 10 characters) with counter 0 and
    // saves it; the result of that save.
    int CreateQNSN(const WCHAR* header);
    // Saves LastDate and slot's three values as one group: readers, and a
    // restart after a crash, see all of this save or none of it. On 0 the
    // stored values are those of the previous save and GetLastError() holds
    // the registry's error.
    int QNSave(int slot);

    // The header-less family.
    int Initialize();
    int IncreaseSN();
    int Save();

    // Stores the counter and returns the serial-number text.
    const WCHAR* GetQNSN(ULONGLONG& counter);
    const WCHAR* GetSN(ULONGLONG& counter);
    const WCHAR* GetQN_Header_SN(ULONGLONG& counter);
    const WCHAR* GetQNSN();
    const WCHAR* GetSN();
    const WCHAR* GetQNSNHeader();
    int GetQNIndex();
    // "Quantrel, StationID: <id>", in a buffer all generators share.
    const WCHAR* GetTitle();

protected:
    int QNRealInitialize(const WCHAR* header);
    int RealInitialize();
    // Day check, then an advance unless advance is 0, then the text.
    int AcquireQNSN(int advance, const WCHAR* header);
    int AcquireSN(int advance);
    // The number of consecutive slots from 1 under keyPath.
    ULONG GetMAXSupportedSN(const WCHAR* keyPath);
    // The first slot whose stored header occurs in header (header := the
    // stored one), or 0.
    int IsSupportedSNHeader(const WCHAR* keyPath, const WCHAR* header);

private:
    // Sets serialText to prefix then the counter in hexadecimal; 0, with
    // nothing changed, when that is longer than 32 characters.
    int Acquire(int advance, const WCHAR* prefix);
    void SetSerialText(const char16_t* text, size_t length);
    int SaveValues(const WCHAR* counterName, const WCHAR* headerName, const WCHAR* textName);

    int stationId;
    LONGLONG lastDate;
    ULONGLONG counter;
    WCHAR serialText[33];
    int slotIndex;
    int slotCount;
    WCHAR header[11];
};
