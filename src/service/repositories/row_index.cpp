/*
 * Keeps one sorted deque of row places per combination of filters, so a page at any offset is
 * found by counting from either end. Insert files a row under one key for each mask, and Erase
 * must get the same place and values to find it again. TextIds numbers the filter texts and counts
 * the rows using each.
 */
#include "service/repositories/row_index.h"

#include <algorithm>
#include <utility>

namespace ostrel::service {

RowIndex::RowIndex(std::vector<unsigned> masks) : masks_(std::move(masks)) {}

bool RowIndex::Keeps(unsigned mask) const {
  return std::find(masks_.begin(), masks_.end(), mask) != masks_.end();
}

size_t RowIndex::ListKeyHash::operator()(const ListKey& key) const {
  size_t hash = key.mask;
  for (int64_t value : key.values) {
    hash = hash * 0x100000001b3ULL ^ static_cast<size_t>(value);
  }
  return hash;
}

RowIndex::ListKey RowIndex::KeyOf(unsigned mask, const RowValues& values) {
  ListKey key{mask, {}};
  for (size_t i = 0; i < kMaxRowFields; ++i) {
    // Fields outside the mask stay zero, so rows differing only there share a list: mask 5 turns
    // {7, 4, 2} into {7, 0, 2}.
    if (mask & (1u << i)) key.values[i] = values[i];
  }
  return key;
}

const RowIndex::List* RowIndex::Find(unsigned mask,
                                     const RowValues& values) const {
  auto it = lists_.find(KeyOf(mask, values));
  return it == lists_.end() ? nullptr : &it->second;
}

void RowIndex::Insert(RowPlace place, const RowValues& values) {
  for (unsigned mask : masks_) {
    List& list = lists_[KeyOf(mask, values)];
    // Rows nearly always come in order: an append.
    if (list.empty() || list.back() < place) {
      list.push_back(place);
    } else {
      // A late row goes in where the order holds: {10, 2} lands between {10, 1} and {20, 3}. The
      // binary searches here and in Erase rely on that order.
      list.insert(std::lower_bound(list.begin(), list.end(), place), place);
    }
  }
}

bool RowIndex::Erase(RowPlace place, const RowValues& values) {
  bool found = false;
  for (unsigned mask : masks_) {
    auto it = lists_.find(KeyOf(mask, values));
    if (it == lists_.end()) continue;
    List& list = it->second;
    // The rows that go are nearly always the oldest.
    if (list.front() == place) {
      list.pop_front();
      found = true;
    } else if (auto at = std::lower_bound(list.begin(), list.end(), place);
               at != list.end() && *at == place) {
      list.erase(at);
      found = true;
    }
    // Dropping an emptied list at once is what lets Erase read front() unchecked.
    if (list.empty()) lists_.erase(it);
  }
  return found;
}

size_t RowIndex::Count(unsigned mask, const RowValues& values) const {
  const List* list = Find(mask, values);
  return list ? list->size() : 0;
}

std::vector<int64_t> RowIndex::Seqs(unsigned mask, const RowValues& values,
                                    size_t first, size_t count,
                                    bool oldest_first) const {
  std::vector<int64_t> seqs;
  const List* list = Find(mask, values);
  if (!list || first >= list->size()) return seqs;
  // The check above keeps this subtraction from wrapping below zero.
  count = std::min(count, list->size() - first);
  seqs.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t rank = first + i;
    // Of 10 rows, `first` 2 and `count` 3 read indexes 7, 6, 5 newest first, or 2, 3, 4 oldest
    // first.
    seqs.push_back((*list)[oldest_first ? rank : list->size() - 1 - rank].seq);
  }
  return seqs;
}

std::optional<RowPlace> RowIndex::NewestPlace(size_t rank) const {
  // Finds nothing unless mask 0 is among the masks kept.
  const List* all = Find(0, {});
  if (!all || rank >= all->size()) return std::nullopt;
  return (*all)[all->size() - 1 - rank];
}

int64_t TextIds::Take(std::string_view text) {
  auto it = ids_.find(text);
  if (it == ids_.end()) {
    // A new entry starts at zero uses, as the increment below counts this row too.
    it = ids_.emplace(std::string(text), Entry{next_, 0}).first;
    texts_.emplace(next_++, it->first);
  }
  ++it->second.uses;
  return it->second.id;
}

std::optional<int64_t> TextIds::Find(std::string_view text) const {
  auto it = ids_.find(text);
  if (it == ids_.end()) return std::nullopt;
  return it->second.id;
}

void TextIds::Release(int64_t id) {
  auto text = texts_.find(id);
  if (text == texts_.end()) return;
  auto it = ids_.find(text->second);
  if (it != ids_.end() && --it->second.uses > 0) return;
  // The entry in `texts_` goes last, since the lookup in `ids_` needs its text. Numbers are not
  // given out again.
  if (it != ids_.end()) ids_.erase(it);
  texts_.erase(text);
}

}  // namespace ostrel::service
