#include "util/stream/address_index.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct CIndexTag;
using TIndex = Util::CStreamAddressIndex<CIndexTag>;
using TRef = Util::CStreamTable::TRef;

const void* addressAt(uintptr_t at) { return reinterpret_cast<const void*>(at); }

// Addresses as allocators and arrays lay them out: objects packed in one page, spread over pages
// at the strides that put every one at the same place in its page, and far apart.
struct CPattern {
  const char* name;
  uintptr_t first, stride;
  size_t count;
};
const CPattern Patterns[] = {
    {"packed 8-byte elements", 0x10000, 8, 5000},
    {"packed 16-byte elements", 0x7f0000001000, 16, 20000},
    {"48-byte nodes", 0x55550000, 48, 20000},
    {"one a page", 0x7f1200000000, 4096, 5000},
    {"one every 64 KB", 0x7f3400000000, 65536, 3000},
    {"one every 2 MB", 0x7f5600000000, uintptr_t(2) << 20, 2000},
};

class AddressIndex : public ::testing::TestWithParam<CPattern> {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < GetParam().count; ++i)
      addresses.push_back(addressAt(GetParam().first + i * GetParam().stride));
  }
  TRef find(const void* address) const {
    return index.find(address, [this](TRef ref) { return addresses[ref]; });
  }

  std::vector<const void*> addresses;
  TIndex index;
};

TEST_P(AddressIndex, FindsWhatIsFiledAndNothingBetween) {
  for (TRef ref = 0; ref < addresses.size(); ++ref) {
    ASSERT_EQ(find(addresses[ref]), Util::CStreamTable::NoRef);
    index.insert(addresses[ref], ref);
  }
  EXPECT_EQ(index.size(), addresses.size());
  for (TRef ref = 0; ref < addresses.size(); ++ref) {
    ASSERT_EQ(find(addresses[ref]), ref);
    // Addresses inside an object, and the one just past the last, name nothing.
    ASSERT_EQ(find(addressAt(uintptr_t(addresses[ref]) + 4)), Util::CStreamTable::NoRef);
  }
  EXPECT_EQ(find(addressAt(GetParam().first + GetParam().count * GetParam().stride)),
            Util::CStreamTable::NoRef);
}

TEST_P(AddressIndex, ErasedRefsGoAndTheirAddressesTakeNewOnes) {
  for (TRef ref = 0; ref < addresses.size(); ++ref) index.insert(addresses[ref], ref);
  for (TRef ref = 0; ref < addresses.size(); ref += 2)
    ASSERT_TRUE(index.erase(addresses[ref], ref));
  EXPECT_FALSE(index.erase(addresses[0], 0));
  EXPECT_EQ(index.size(), addresses.size() / 2);
  for (TRef ref = 0; ref < addresses.size(); ++ref)
    ASSERT_EQ(find(addresses[ref]), ref % 2 ? ref : Util::CStreamTable::NoRef);
  // Filing where a ref is: that ref, and nothing filed; where one was erased: filed.
  const auto keyOf = [this](TRef ref) { return addresses[ref]; };
  EXPECT_EQ(index.findOrInsert(addresses[3], TRef(addresses.size()), keyOf), 3u);
  EXPECT_EQ(index.findOrInsert(addresses[2], 2, keyOf), Util::CStreamTable::NoRef);
  EXPECT_EQ(find(addresses[2]), 2u);
  EXPECT_EQ(index.size(), addresses.size() / 2 + 1);
  // An address filed again, under a second ref beside the first where one is left.
  std::vector<TRef> taken;
  const TRef again = TRef(addresses.size());
  addresses.push_back(addresses[1]);
  index.insert(addresses[1], again);
  index.takeAll(
      addresses[1], [this](TRef ref) { return addresses[ref]; }, taken);
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(find(addresses[1]), Util::CStreamTable::NoRef);
  EXPECT_EQ(find(addresses[3]), 3u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AddressIndex, ::testing::ValuesIn(Patterns),
                         [](const ::testing::TestParamInfo<CPattern>& test) {
                           std::string name;
                           for (const char* c = test.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
