// The display-XML checks: the declaration test that decides confirmed
// signing, the trade text, and the transaction document read as UTF-8 or
// GBK (made by iconv, the independent converter).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DisplayXml.h"
#include "TestSupport.h"

namespace {

ByteArray bytes(const std::string& text) {
  return ByteArray(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
}

const std::string kTransaction =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SignData><TradeType>\xE8\xBD\xAC\xE8\xB4\xA6</TradeType><Timestamp>20261215013000</Timestamp>"
    "<Fields>"
    "<Field><CompanyNo>0012</CompanyNo><TotalCount>2</TotalCount><TotalSum>1500.00</TotalSum>"
    "<ExportSrc>\xE5\xB7\xA5\xE8\xB5\x84</ExportSrc></Field>"
    "<Field><CompanyNo>0013</CompanyNo><TotalCount>1</TotalCount><TotalSum>20.00</TotalSum>"
    "<ExportSrc>web</ExportSrc></Field>"
    "</Fields></SignData>";

TEST(SkfDisplayXml, DeclarationTable) {
  struct Case {
    const char* data;
    int anywhere;
    int atStart;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><a/>", 1, 1},
      {"   <?XML   VERSION=\"1.0\"?><a/>", 1, 1},       // blanks and upper case
      {"<?xml\tversion=\"1.0\"?><a/>", 0, 0},           // a tab is no blank
      {"<?xml\nversion=\"1.0\"?><a/>", 0, 0},
      {"pay|0012|<?xml version=\"1.0\"?><a/>", 1, 0},  // inside, not at the start
      {"<?xml version='1.0'?><a/>", 0, 0},              // single quotes
      {"<?xmlversion=\"", 1, 1},                        // 14 bytes, exactly the pattern
      {"<?xml versio", 0, 0},                           // 13 bytes or fewer
      {"plain text to sign", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isXMLFormat(false, bytes(c.data)), c.anywhere) << c.data;
    EXPECT_EQ(isXMLFormat(true, bytes(c.data)), c.atStart) << c.data;
  }
}

TEST(SkfDisplayXml, TradeTextTable) {
  const std::string xml = "<?xml version=\"1.0\"?><SignData/>";
  struct Case {
    std::string in;
    int result;
    std::string out;  // what out holds afterwards ("-" : left as it was)
  };
  const Case cases[] = {
      {xml, 1, xml},
      {"pay|0012|" + xml, 1, xml},
      {"|0012|" + xml, -1, "-"},
      {"pay||" + xml, -1, "-"},
      {"pay|0012|text", 0, "-"},
      {"pay|0012" + xml, 0, "-"},  // one separator only
      {"a|b|c", 0, "-"},           // 6 bytes or fewer
      {"no separator at all", 0, "-"},
  };
  for (const Case& c : cases) {
    ByteArray out("-");
    EXPECT_EQ(isTradFormat(bytes(c.in), out), c.result) << c.in;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.length()), c.out) << c.in;
  }
}

TEST(SkfDisplayXml, TransactionDocumentInUtf8AndGbk) {
  char utf8 = 7;
  EXPECT_EQ(ParseDisplayInfo(bytes(kTransaction), nullptr, &utf8), 0);
  EXPECT_EQ(utf8, 1);

  std::string gbk;
  ASSERT_EQ(testsupport::RunProgram({"iconv", "-f", "UTF-8", "-t", "GBK"}, kTransaction, &gbk), 0);
  ASSERT_NE(gbk, kTransaction);
  utf8 = 7;
  EXPECT_EQ(ParseDisplayInfo(bytes(gbk), nullptr, &utf8), 0);
  EXPECT_EQ(utf8, 0);

  // The converter agrees with iconv.
  char* converted = nullptr;
  unsigned length = 0;
  std::string copy = gbk;
  ASSERT_EQ(GBK2UTF8(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()), &converted,
                     &length),
            1);
  EXPECT_EQ(std::string(converted, length), kTransaction);
  std::free(converted);
  unsigned char broken[] = {0x81};  // a lead byte without its trail
  converted = reinterpret_cast<char*>(1);
  EXPECT_EQ(GBK2UTF8(broken, 1, &converted, &length), 0);
  EXPECT_EQ(converted, nullptr);
}

TEST(SkfDisplayXml, DocumentStructureTable) {
  const std::string head = "<?xml version=\"1.0\"?>";
  const std::string field =
      "<Field><CompanyNo>1</CompanyNo><TotalCount>1</TotalCount><TotalSum>1</TotalSum><ExportSrc>x</ExportSrc>"
      "</Field>";
  const std::string top = "<TradeType>t</TradeType><Timestamp>1</Timestamp>";
  struct Case {
    std::string xml;
    int result;
  };
  const Case cases[] = {
      {head + "<SignData>" + top + "<Fields>" + field + "</Fields></SignData>", 0},
      {head + "<SignData>" + top + "<Fields></Fields></SignData>", 0},  // no fields at all
      {head + "<SignData>" + top + "<Fields>" + field + "<!-- note --></Fields></SignData>", -1},
      {head + "<SignData>" + top + "<Fields>" + field + "text</Fields></SignData>", -1},
      {head + "<SignData>" + top + "<Fields><Field><CompanyNo>1</CompanyNo><TotalCount>1</TotalCount>"
              "<TotalSum>1</TotalSum></Field></Fields></SignData>", -1},  // no ExportSrc
      {head + "<SignData><TradeType>t</TradeType><Fields/></SignData>", -1},  // no Timestamp
      {head + "<Other>" + top + "<Fields/></Other>", -1},
      {head + "<SignData>" + top + "<Fields>", -1},  // not well-formed, in either reading
  };
  for (const Case& c : cases) {
    char utf8 = 0;
    EXPECT_EQ(ParseDisplayInfo(bytes(c.xml), nullptr, &utf8), c.result) << c.xml;
  }
}

}  // namespace
