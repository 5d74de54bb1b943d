// Classifies an NDEF record read from a tag into one of the ten payload
// kinds.
#ifndef OSTREL_NDEF_RECORD_TO_NDEF_RECORD_H_
#define OSTREL_NDEF_RECORD_TO_NDEF_RECORD_H_

#include "ndef/ndef.h"
#include "ndef/record.h"

namespace ostrel::ndef {

// Never fails: a record it does not recognise becomes a raw record, a payload
// that does not parse counts as empty, and a vCard that does not parse gives
// an empty contact.
NdefRecord RecordToNdefRecord(const Record& record);

// The vCard fields of a "text/vcard" payload; all empty when the text is not
// a vCard.
NdefRecordPayloadVcard VcardFromText(std::string_view text);

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_RECORD_TO_NDEF_RECORD_H_
