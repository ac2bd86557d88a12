// Prices as shops in many countries write them, read into a plain amount and a currency code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "money.h"

namespace {

struct PriceCase {
    std::string_view text;
    std::string_view language;  // the page's
    std::string amount;
    std::string currency;
};

void check_prices(PriceForm form, std::initializer_list<PriceCase> cases)
{
    for (const PriceCase& c : cases) {
        SCOPED_TRACE(std::string{c.text} + " [" + std::string{c.language} + "]");
        const std::optional<Money> money = read_price(c.text, form, c.language);
        ASSERT_TRUE(money.has_value());
        EXPECT_EQ(money->amount, c.amount);
        EXPECT_EQ(money->currency, c.currency);
    }
}

// Guards the separators of each locale's format (the decimal mark that is a comma, the
// thousands that are dots, blanks, apostrophes or Indian groups of two) and the signs and codes
// before and after the amount.
TEST(ReadPrice, ShownPricesInTheFormatsOfManyLocales)
{
    check_prices(PriceForm::shown, {
        {"1.299,00 \xE2\x82\xAC", "de-DE", "1299.00", "EUR"},               // German
        {"\xE2\x82\xAC" "1,299.00", "en-IE", "1299.00", "EUR"},             // Irish
        {"1\xC2\xA0" "299,00\xC2\xA0\xE2\x82\xAC", "fr-FR", "1299.00", "EUR"},  // French, no-break spaces
        {"1\xE2\x80\xAF" "299,00 \xE2\x82\xAC", "fr", "1299.00", "EUR"},    // narrow no-break space
        {"1 299,00 kr", "sv-SE", "1299.00", "SEK"},                         // Swedish
        {"kr 1.299,00", "nb-NO", "1299.00", "NOK"},                         // Norwegian
        {"1.299,00 kr.", "da", "1299.00", "DKK"},                           // Danish
        {"CHF 1'299.00", "de-CH", "1299.00", "CHF"},                        // Swiss
        {"Fr. 1\xE2\x80\x99" "299.50", "fr-CH", "1299.50", "CHF"},          // Swiss, typographic apostrophe
        {"\xC2\xA5" "1,299", "ja-JP", "1299", "JPY"},                       // Japanese
        {"1,299\xE5\x86\x86", "ja", "1299", "JPY"},                         // Japanese, 円
        {"\xC2\xA5" "1,299.00", "zh-CN", "1299.00", "CNY"},                 // Chinese
        {"R$ 1.299,00", "pt-BR", "1299.00", "BRL"},                         // Brazilian
        {"1,299.00 USD", "en-US", "1299.00", "USD"},                        // a code after the amount
        {"Rs. 1,299", "en-IN", "1299", "INR"},                              // Indian, Rs.
        {"\xE2\x82\xB9" "1,29,999", "hi-IN", "129999", "INR"},              // Indian groups of two
        {"12,50 z\xC5\x82", "pl-PL", "12.50", "PLN"},                       // Polish
        {"1 299 K\xC4\x8D", "cs", "1299", "CZK"},                           // Czech
        {"9 990 Ft", "hu", "9990", "HUF"},                                  // Hungarian
        {"\xE2\x82\xA9" "12,000", "ko", "12000", "KRW"},                    // Korean
        {"\xC2\xA3" "12", "en-GB", "12", "GBP"},                            // British
        {"$0.99", "en-US", "0.99", "USD"},
        {"$0.99", "en-CA", "0.99", "CAD"},                                  // the page's region tells the dollar
        {"$0.99", "es-MX", "0.99", "MXN"},
        {"$0.99", "", "0.99", "USD"},
        {"C$ 5.00", "", "5.00", "CAD"},
        {"US$5", "en-AU", "5", "USD"},
        {"1.299,- \xE2\x82\xAC", "de-AT", "1299", "EUR"},                   // ",-": no cents
        {"Fr. 1'299.\xE2\x80\x93", "de-CH", "1299", "CHF"},                 // ".\u2013": the Swiss form
        {"1 299 kr", "", "1299", ""},                                       // which krona, nothing says
        {"Sale price \xE2\x82\xAC" "49,95 incl. VAT", "nl", "49.95", "EUR"},
        {"Save 20% now $10.00", "en", "10.00", "USD"},                      // a discount is no price
        {"3 for $10", "en", "10", "USD"},                                   // the amount by its sign
        {"1,299", "en", "1299", ""},                                        // no sign at all
        {"0,99", "de", "0.99", ""},
        {"0.999", "", "0.999", ""},
        {"1.299", "de", "1299", ""},
    });
}

// Structured data writes the decimal point as a point, so a lone point is never a thousands
// separator there; a page that writes its shown form into it is still read.
TEST(ReadPrice, StructuredPricesReadTheLonePointAsDecimal)
{
    check_prices(PriceForm::structured, {
        {"1299.00", "", "1299.00", ""},
        {"1.299", "de", "1.299", ""},
        {"1299", "", "1299", ""},
        {"1299.0", "", "1299.0", ""},
        {"0019.90", "", "19.90", ""},
        {"1.299,00", "", "1299.00", ""},
        {"1,299.00", "", "1299.00", ""},
        {"$19.99", "", "19.99", "USD"},
        {"19.99 EUR", "", "19.99", "EUR"},
    });
}

TEST(ReadPrice, ATextWithoutAnAmountIsNoPrice)
{
    for (const std::string_view text : {"", "Free", "Call for price", "\xE2\x82\xAC", "USD",
                                        "123456789012345678901234 USD"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_price(text, PriceForm::shown), std::nullopt);
    }
}

TEST(CurrencyCode, OnlyActiveIsoCodes)
{
    EXPECT_EQ(currency_code("usd"), "USD");
    EXPECT_EQ(currency_code(" EUR\n"), "EUR");
    EXPECT_EQ(currency_code("XYZ"), std::nullopt);
    EXPECT_EQ(currency_code("US"), std::nullopt);
    EXPECT_EQ(currency_code("$"), std::nullopt);
    EXPECT_EQ(currency_code("EURO"), std::nullopt);
}

// Guards the decimals by the currency's minor unit, and that no digit is ever rounded away.
TEST(WithMinorUnits, PadsToTheCurrencysDecimalsAndNeverRounds)
{
    struct Case {
        std::string amount;
        std::string_view currency;
        std::string want;
    };
    const Case cases[] = {
        {"1299", "EUR", "1299.00"}, {"12.5", "USD", "12.50"},   {"1299", "JPY", "1299"},
        {"12.5", "KWD", "12.500"},  {"19.999", "EUR", "19.999"}, {"1299.00", "JPY", "1299.00"},
        {"12", "", "12"},           {"12", "XYZ", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount + " " + std::string{c.currency});
        EXPECT_EQ(with_minor_units(c.amount, c.currency), c.want);
    }
}

}  // namespace
