#!/usr/bin/python3
"""Reference values of obsprep/tests/calendar_test.cpp.

Calendar date and time of day of Modified Julian Dates from Python's
datetime: datetime(1858, 11, 17) + timedelta(days = MJD + 2e-7), the 2e-7 d
(17.28 ms) being the offset the conversion routine adds before it cuts the
time into hours, minutes and seconds. Prints the test's initializer rows:
MJD, day, month, year, hour, minute, whole second, seconds with fraction.
"""
from datetime import datetime, timedelta

EPOCHS = [
    15079.0, 16539.0, 16540.0, 51544.5, 51603.75, 88127.125, 88128.0, 15078.9, 15020.0,
    49718.3, 54865.041672453706, 51544.999999, 51544.9999999, 44239.123456789, 88433.987654321,
]


def main():
    for mjd in EPOCHS:
        d = datetime(1858, 11, 17) + timedelta(days=mjd + 2e-7)
        seconds = d.second + d.microsecond * 1e-6
        print("    {%r, %d, %d, %d, %d, %d, %d, %r}," % (mjd, d.day, d.month, d.year, d.hour, d.minute, d.second,
                                                      round(seconds, 6)))


if __name__ == "__main__":
    main()
