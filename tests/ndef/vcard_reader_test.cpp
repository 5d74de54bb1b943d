/*
 * Checks the parsing of vCard text into properties and the mapping of those properties onto the
 * flat fields of a contact. The ReadVcard tests cover line folding, parameters, escapes,
 * structured values and malformed input. The VcardFromText tests then show which property wins
 * when several compete for one field, and what happens when a structured value has too few or too
 * many parts.
 */
#include "ndef/vcard_reader.h"

#include <gtest/gtest.h>

#include "ndef/record_to_ndef_record.h"

namespace ostrel::ndef {
namespace {

TEST(VcardReaderTest, UnfoldsLinesAndReadsParameters) {
  auto vcard = ReadVcard(
      "BEGIN:VCARD\r\n"
      "VERSION:4.0\r\n"
      "item1.EMAIL;type=\"Work,Internet\";PREF=1:a@\r\n"
      " b.c\r\n"
      "NOTE:one\\, two\\; three\\nfour\\\\ \\q\r\n"
      "\tcontinued\r\n"
      "tel;TYPE=home;type=VOICE:+1\r\n"
      "TEL;CELL:+2\r\n"
      "END:VCARD\r\n");
  ASSERT_TRUE(vcard) << vcard.error().message();
  // VERSION, EMAIL, NOTE and the two phone lines are counted; BEGIN and END are not.
  ASSERT_EQ(vcard->properties.size(), 5u);
  const auto* email = vcard->First("EMAIL");
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(email->group, "item1");
  // Unfolding drops the line break and the one blank after it, so "a@" and "b.c" join without a
  // gap.
  EXPECT_EQ(email->value, "a@b.c");
  EXPECT_EQ(email->Types(), (std::vector<std::string>{"work", "internet"}));
  EXPECT_EQ(email->Pref(), 1);
  // An unknown escape such as \q keeps its backslash. The tab that marks the folded line is
  // dropped, which joins "continued" directly to the q.
  EXPECT_EQ(vcard->First("NOTE")->Text(),
            "one, two; three\nfour\\ \\qcontinued");
  const auto tels = vcard->All("TEL");
  ASSERT_EQ(tels.size(), 2u);
  EXPECT_TRUE(tels[0]->HasType("HOME"));
  EXPECT_TRUE(tels[0]->HasType("voice"));
  // A bare parameter without "TYPE=" counts as a type.
  EXPECT_TRUE(tels[1]->HasType("cell"));
}

TEST(VcardReaderTest, StructuredValuesSplitAtUnescapedSemicolons) {
  auto vcard = ReadVcard("BEGIN:VCARD\nN:O\\;Brien;Pat;;;\nEND:VCARD");
  ASSERT_TRUE(vcard);
  // The escaped semicolon stays inside the first part, and trailing empty parts are kept, so
  // positions remain fixed.
  EXPECT_EQ(vcard->First("N")->Components(),
            (std::vector<std::string>{"O;Brien", "Pat", "", "", ""}));
}

TEST(VcardReaderTest, RejectsTextThatIsNotAVcard) {
  // In order: no text, no BEGIN, no END, another object kind, a line without a colon, an empty
  // property name, and an open quote that swallows the colon.
  for (const char* text :
       {"", "hello", "BEGIN:VCARD\nN:x", "BEGIN:VCALENDAR\nEND:VCALENDAR",
        "BEGIN:VCARD\nno colon\nEND:VCARD", "BEGIN:VCARD\n:x\nEND:VCARD",
        "BEGIN:VCARD\nTEL;TYPE=\"home:1\nEND:VCARD"}) {
    EXPECT_FALSE(ReadVcard(text)) << text;
  }
}

TEST(VcardFromTextTest, FillsTheContactFields) {
  auto contact = VcardFromText(
      "BEGIN:VCARD\r\nVERSION:3.0\r\n"
      "N:Other;Name;;;\r\n"
      "N;PREF=1:Doe;Jane;;;\r\n"
      "ADR;TYPE=work:;;Street 1;City;Region;123;Country\r\n"
      "ORG:Acme;Research\r\n"
      "TITLE:Boss\\, chief\r\n"
      "EMAIL:first@a.b\r\n"
      "EMAIL:second@a.b\r\n"
      "URL:https://a.b\r\n"
      "TEL;TYPE=WORK,VOICE:+2\r\n"
      "TEL;TYPE=cell:+3\r\n"
      "TEL;TYPE=home,voice:+1\r\n"
      "TEL;TYPE=home:+9\r\n"
      "TEL;TYPE=CELL:+4\r\n"
      "END:VCARD\r\n");
  // PREF=1 lets the second N line win over the first.
  EXPECT_EQ(contact.last_name, "Doe");
  EXPECT_EQ(contact.first_name, "Jane");
  EXPECT_EQ(contact.address_street, "Street 1");
  EXPECT_EQ(contact.address_city, "City");
  EXPECT_EQ(contact.address_region, "Region");
  EXPECT_EQ(contact.address_postal_code, "123");
  EXPECT_EQ(contact.address_country, "Country");
  // ORG keeps its semicolon, unlike N and ADR, which are split into fields.
  EXPECT_EQ(contact.organization, "Acme;Research");
  EXPECT_EQ(contact.title, "Boss, chief");
  EXPECT_EQ(contact.email, "first@a.b");
  EXPECT_EQ(contact.site, "https://a.b");
  // The home number typed as voice stays although a plain home number follows it, while for cell
  // the later of two numbers wins.
  EXPECT_EQ(contact.phone_home, "+1");
  EXPECT_EQ(contact.phone_work, "+2");
  EXPECT_EQ(contact.phone_cell, "+4");
}

TEST(VcardFromTextTest, ShortAddressAndAWrittenCard) {
  // City and country are the fourth and seventh parts of ADR; the empty eighth part is ignored.
  auto contact = VcardFromText(
      "BEGIN:VCARD\nVERSION:3.0\nN:;Al\nFN:Al\nADR:;;;Paris;;;France;\n"
      "END:VCARD");
  EXPECT_EQ(contact.first_name, "Al");
  EXPECT_EQ(contact.last_name, "");
  EXPECT_EQ(contact.address_city, "Paris");
  EXPECT_EQ(contact.address_country, "France");
  auto partial = VcardFromText("BEGIN:VCARD\nADR:;;Only street\nEND:VCARD");
  EXPECT_EQ(partial.address_street, "Only street");
  EXPECT_EQ(partial.address_country, "");
}

}  // namespace
}  // namespace ostrel::ndef
