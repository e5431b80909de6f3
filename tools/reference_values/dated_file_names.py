#!/usr/bin/python3
"""Reference values of improvement/tests/improvement_outputs_test.cpp.

TT - UTC through 1995 (TAI - UTC from erfa.dat plus 32.184 s) and the
calendar dates (erfa.jd2cal) of the first and last days that name the
dated protocol and monthly files of the test.
"""
import erfa

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]
EPOCHS = [49783, 49816, 51940]


def main():
    for month in range(1, 13):
        tai_utc = erfa.dat(1995, month, 1, 0.0)
        if tai_utc != erfa.dat(1995, 1, 1, 0.0):
            raise SystemExit("TAI - UTC changes within 1995")
    print("// TT - UTC through 1995: %r s + 32.184 s = %r s" % (tai_utc, tai_utc + 32.184))
    for mjd in EPOCHS:
        year, month, day, _ = erfa.jd2cal(2400000.5, mjd)
        print("// MJD %d = %d %s %d" % (mjd, day, MONTHS[month - 1], year))


if __name__ == "__main__":
    main()
