// Conversions of the value dialogs in the display unit (the row entry is tested on the window) and the
// unit names of the display exponents.
#include "ui/numberentry.h"
#include "ui/resolution.h"

#include <gtest/gtest.h>

using namespace hvcontrol;

TEST(NumberEntry, DialogConversionsInTheDisplayUnitAndTheirLimits)
{
    // Vn = 3000 V shown in kV: 1.5 is 25000; 3.0001 is refused; the all-channel rule clamps against whole
    // volts (Vn div 100).
    EXPECT_EQ(dialogVoltageRaw(1.5, 3, 3000, false), uint16_t(25000));
    EXPECT_EQ(dialogVoltageRaw(3.0001, 3, 3000, false), std::nullopt);
    EXPECT_EQ(dialogVoltageRaw(3.0, 3, 3000, true), uint16_t(50000));
    EXPECT_EQ(dialogVoltageRaw(-0.1, 0, 3000, true), std::nullopt);
    EXPECT_EQ(dialogVoltageRaw(1, 0, 0, false), std::nullopt);  // no nominal: nothing to scale against
    // 1 mA nominal in uA: 1000 is full scale, 10 is 500; in mA 0.5 is 25000; a zero nominal refuses.
    EXPECT_EQ(dialogCurrentTripRaw(1000, -6, 1000000), uint16_t(50000));
    EXPECT_EQ(dialogCurrentTripRaw(10, -6, 1000000), uint16_t(500));
    EXPECT_EQ(dialogCurrentTripRaw(0.5, -3, 1000000), uint16_t(25000));
    EXPECT_EQ(dialogCurrentTripRaw(0, -6, 0), std::nullopt);
    EXPECT_EQ(rowCurrentTripRaw(0, 0), std::nullopt);
    // Filter: the word 0 has no frequency; 30..100 Hz only.
    EXPECT_EQ(filterFrequency(384), 50u);
    EXPECT_EQ(filterFrequency(0), std::nullopt);
    EXPECT_EQ(filterWord(60), uint16_t(320));
    EXPECT_EQ(filterWord(29), std::nullopt);
    EXPECT_EQ(filterWord(101), std::nullopt);
    // Texts: blanks around a number are fine, group separators and words are not.
    EXPECT_EQ(parseFloat(QStringLiteral(" 12.5 "), QLatin1Char('.')).value, 12.5);
    EXPECT_FALSE(parseFloat(QStringLiteral("1,000.5"), QLatin1Char('.')).ok());
    EXPECT_FALSE(parseFloat(QStringLiteral("inf"), QLatin1Char('.')).ok());
    EXPECT_EQ(parseFloat(QStringLiteral("12,5"), QLatin1Char(',')).value, 12.5);
    EXPECT_EQ(applySeparatorRule(QStringLiteral("1,2,5"), QLatin1Char('.')), QStringLiteral("1.2,5"));
    EXPECT_EQ(leadingInteger(QStringLiteral("256abc")), 256);
    EXPECT_EQ(leadingInteger(QStringLiteral(" 12")), 12);  // leading blanks are skipped
    EXPECT_EQ(leadingInteger(QStringLiteral("\t -3x")), -3);
    EXPECT_EQ(leadingInteger(QStringLiteral("1 2")), 1);
    EXPECT_EQ(generalFloatText(0.17, QLatin1Char(',')), QStringLiteral("0,17"));
}

TEST(NumberEntry, WideValuesAndSetCurrents)
{
    // 24-bit: 10^7 is nominal. Volts in a row, the display unit in a dialog; refusals as the 16-bit ones.
    EXPECT_EQ(rowVoltageRaw24(1500, 3000), 5000000u);
    EXPECT_EQ(rowVoltageRaw24(3000, 3000), 10000000u);
    EXPECT_EQ(rowVoltageRaw24(3000.5, 3000), std::nullopt);
    EXPECT_EQ(dialogVoltageRaw24(1.5, 3, 3000, false), 5000000u);
    EXPECT_EQ(dialogVoltageRaw24(1, 0, 0, true), std::nullopt);
    // The all-channel dialog of a 250 V module adds 25 uV, a tenth of a step elsewhere: 0.1 V is 4001 there.
    EXPECT_EQ(dialogVoltageRaw24(0.1, 0, 250, true), 4001u);
    EXPECT_EQ(dialogVoltageRaw24(0.1, 0, 250, false), 4000u);
    // Rows take milliamperes against the nominal current in nA; dialogs allow 0.000005 above nominal.
    EXPECT_EQ(wideRowCurrentRaw(0.5, 1000000), 5000000u);
    EXPECT_EQ(wideRowCurrentRaw(1, 1000000), 10000000u);
    EXPECT_EQ(wideRowCurrentRaw(1.1, 1000000), std::nullopt);
    EXPECT_EQ(dialogCurrentTripRaw24(0.5, -3, 1000000), 5000000u);
    EXPECT_EQ(dialogCurrentTripRaw24(1.000004, -3, 1000000), 10000000u);
    EXPECT_EQ(dialogCurrentTripRaw24(1.1, -3, 1000000), std::nullopt);
    // Set currents: up to nominal + 0.00005; the all-channel rule clamps just above nominal; no nominal
    // current takes only 0.
    EXPECT_EQ(dialogSetCurrentRaw(1000, -6, 1000000, false), uint16_t(50000));
    EXPECT_EQ(dialogSetCurrentRaw(1000.0001, -6, 1000000, false), std::nullopt);
    EXPECT_EQ(dialogSetCurrentRaw(1000.00004, -6, 1000000, true), uint16_t(50000));
    EXPECT_EQ(dialogSetCurrentRaw(0.5, -3, 1000000, false), uint16_t(25000));
    EXPECT_EQ(dialogSetCurrentRaw(0, -6, 0, true), uint16_t(0));
    EXPECT_EQ(dialogSetCurrentRaw(1, -6, 0, true), std::nullopt);
}

TEST(NumberEntry, WideConversionsAtTheLimitsAndAZeroNominal)
{
    // 24-bit scale: a value just above nominal (below 1.01 Vn after the added steps) is nominal; beyond
    // nominal before the steps is refused; a zero nominal admits 0 only, written as 0.
    EXPECT_EQ(wideVoltageRaw(3000, 3000, 3000 * 1e-5), 10000000u);
    EXPECT_EQ(wideVoltageRaw(3000.01, 3000, 0), std::nullopt);
    EXPECT_EQ(wideVoltageRaw(0, 0, 0), 0u);
    EXPECT_EQ(wideVoltageRaw(1, 0, 0), std::nullopt);
    EXPECT_EQ(wideVoltageRaw(-0.001, 3000, 0), std::nullopt);
    // Currents: the slack admits 3.00004 mA at 3 mA; the near-nominal rule takes it as 3 mA.
    EXPECT_EQ(wideDialogCurrentRaw(3.00004, -3, 3000000, 0.00005, false), 10000133u);
    EXPECT_EQ(wideDialogCurrentRaw(3.00004, -3, 3000000, 0.00005, true), 10000000u);
    EXPECT_EQ(wideDialogCurrentRaw(3.00004, -3, 3000000, 0, false), std::nullopt);
    EXPECT_EQ(wideDialogCurrentRaw(0, -3, 0, 0, false), 0u);
    EXPECT_EQ(wideRowCurrentRaw(1.5, 3000000), 5000000u);
    EXPECT_EQ(wideRowCurrentRaw(0.001, 0), std::nullopt);
    // Ramp: 0.03999..10 % per second; the 16-bit form counts 2 * 10^-5 of nominal per second.
    EXPECT_EQ(wideRampRaw(0.03999, true), 3999u);
    EXPECT_EQ(wideRampRaw(0.0399, true), std::nullopt);
    EXPECT_EQ(wideRampRaw(10, false), 5000u);
    EXPECT_EQ(wideRampRaw(10.0001, false), std::nullopt);
}

TEST(NumberEntry, UnitNamesOfTheDisplayExponents)
{
    EXPECT_EQ(voltageUnitName(3), QStringLiteral("kV"));
    EXPECT_EQ(voltageUnitName(0), QStringLiteral("V"));
    EXPECT_EQ(currentUnitName(-6), QStringLiteral("\u00B5A"));
    EXPECT_EQ(currentUnitName(-3), QStringLiteral("mA"));
    EXPECT_EQ(currentUnitName(0), QStringLiteral("A"));
    // Any other exponent names no unit: the labels keep what they show.
    EXPECT_EQ(currentUnitName(-9), std::nullopt);
    EXPECT_EQ(currentUnitName(-4.5), std::nullopt);
}

// A value moves between units by one exact power of ten, so values typed at a limit stay at it.
TEST(NumberEntry, ValuesMoveBetweenUnitsExactly)
{
    struct Case {
        double value, from, to, expected;
    };
    for (const Case c : {Case{0.5, -3, -6, 500}, Case{500, -6, -3, 0.5}, Case{1.5, 3, 0, 1500}, Case{0.001, 0, -6, 1000},
                         Case{1000, -6, 0, 0.001}, Case{0.8, -3, -3, 0.8}, Case{3, 3, 0, 3000}})
        EXPECT_EQ(inUnit(c.value, c.from, c.to), c.expected) << c.value << " " << c.from << " " << c.to;
}
