/*
 * Builds the catalogue of ready-made commands once and hands out a reference to that one copy.
 * Texts used by several entries are constants, so a change to one shows in each entry that uses
 * it.
 */
#include "service/repositories/snippets.h"

namespace ostrel::service {
namespace {

// GetByFilters compares usage IDs exactly, so changing one changes what callers must ask for.
constexpr char kNtag21x[] = "ntag21x";
constexpr char kNtag21xName[] = "NXP NTAG21x";
constexpr char kNtag203[] = "ntag203";
constexpr char kNtag203Name[] = "NXP NTAG203";

// With the command 30 00 the start page is 0, so the four pages read are 0 to 3.
constexpr char kReadRu[] =
    "Чтение четырех страниц памяти, начиная со стартовой (второй байт "
    "команды)";
constexpr char kReadEn[] =
    "Reading four pages of memory, starting from the start page (the second "
    "byte of the command)";
// The double blank after the comma is part of the catalogue text.
constexpr char kWriteRu[] =
    "Запись в область памяти, начиная со стартовой страницы (второй байт "
    "команды),  четырех байтов данных (3-6 байты)";
// In A2 04 03 00 FE 00 the second byte picks page 4, and bytes 3 to 6, 03 00 FE 00, are the data
// written there.
constexpr char kWriteEn[] =
    "Writing to the memory area, starting from the start page (the second "
    "byte of the command), four bytes of data (3-6 bytes)";
constexpr char kUidRu[] = "Чтение UID метки";
constexpr char kUidEn[] = "Tag UID read";
// The readers share this text but not the command: the acr122u entry has FF 00 48 00 00, the other
// two E0 00 00 18 00.
constexpr char kFirmwareRu[] = "Чтение версии прошивки считывателя";
constexpr char kFirmwareEn[] = "Reading firmware version";

std::vector<Snippet> BuildCatalogue() {
  const SnippetCategory tag = SnippetCategory::kTag;
  const SnippetCategory adapter = SnippetCategory::kAdapter;
  // Fields are given by position, so they must follow the order of Snippet's members. The order of
  // entries is the order reads return. A name alone does not identify an entry: READ stands under
  // both ntag21x and ntag203, so it takes the usage ID as well.
  return {
      {"GET_VERSION", tag, kNtag21x, kNtag21xName,
       "Получить информацию о семействе NTAG,",
       "Retrieve information on the NTAG family,", "60"},
      {"READ", tag, kNtag21x, kNtag21xName, kReadRu, kReadEn, "30 00"},
      {"FAST_READ", tag, kNtag21x, kNtag21xName,
       "Чтение области памяти от стартовой страницы (второй байт команды) до "
       "конечной страницы (третий байт)",
       "Reading the memory area from the start page (the second byte of the "
       "command) to the end page (the third byte)",
       "3A 00 04"},
      {"WRITE", tag, kNtag21x, kNtag21xName, kWriteRu, kWriteEn,
       "A2 04 03 00 FE 00"},
      {"READ_CNT", tag, kNtag21x, kNtag21xName,
       "Чтение значения счетчика с указанным номером (второй байт команды)",
       "Reading counter value with specified counter number (the second byte "
       "of the command)",
       "39 02"},
      {"PWD_AUTH", tag, kNtag21x, kNtag21xName,
       "Авторизация доступа к памяти метки с паролем из четырз байт (2-5 "
       "байты команды)",
       "Tag memory access authorization with a password of four bytes (2-5 "
       "command bytes)",
       "1B 00 00 00 00"},
      {"READ_SIG", tag, kNtag21x, kNtag21xName,
       "Чтение контрольной сигнатуры метки", "Reading tag signature", "3C 00"},
      {"READ", tag, kNtag203, kNtag203Name, kReadRu, kReadEn, "30 00"},
      {"WRITE", tag, kNtag203, kNtag203Name, kWriteRu, kWriteEn,
       "A2 04 03 00 FE 00"},
      {"GET_DATA (UID)", adapter, "acr122u", "ACS ACR122U", kUidRu, kUidEn,
       "FF CA 00 00 00"},
      {"GET_FIRMWARE", adapter, "acr122u", "ACS ACR122U", kFirmwareRu,
       kFirmwareEn, "FF 00 48 00 00"},
      {"GET_DATA (UID)", adapter, "acr1252u", "ACS ACR1252U", kUidRu, kUidEn,
       "FF CA 00 00 00"},
      {"GET_FIRMWARE", adapter, "acr1252u", "ACS ACR1252U", kFirmwareRu,
       kFirmwareEn, "E0 00 00 18 00"},
      {"GET_DATA (UID)", adapter, "acr1255u-j1", "ACS ACR1255U-J1", kUidRu,
       kUidEn, "FF CA 00 00 00"},
      {"GET_FIRMWARE", adapter, "acr1255u-j1", "ACS ACR1255U-J1", kFirmwareRu,
       kFirmwareEn, "E0 00 00 18 00"},
  };
}

}  // namespace

const std::vector<Snippet>& TestSnippets() {
  // Built on the first call; C++ makes threads that arrive meanwhile wait until it is complete.
  // Later calls return the same vector.
  static const std::vector<Snippet> catalogue = BuildCatalogue();
  return catalogue;
}

}  // namespace ostrel::service
