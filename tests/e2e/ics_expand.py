#!/usr/bin/python3
"""Expands an iCalendar file with python3-icalendar and python3-dateutil.

Reads the calendar on standard input and prints, for each day from FIRST to LAST (yyyy-mm-dd,
the arguments) on which an event lies, one line "yyyy-mm-dd SUMMARY", sorted. Exits 1 with the
reasons on standard error when the text breaks RFC 5545's line rules or the parser refuses it.
"""
import datetime
import sys

import icalendar
from dateutil import rrule


def main():
    first = datetime.date.fromisoformat(sys.argv[1])
    last = datetime.date.fromisoformat(sys.argv[2])
    raw = sys.stdin.buffer.read()
    faults = []
    if not raw.endswith(b"\r\n"):
        faults.append("the text does not end in CR LF")
    for number, line in enumerate(raw.split(b"\r\n")[:-1], 1):
        if b"\n" in line or b"\r" in line:
            faults.append(f"line {number} has a line end other than CR LF")
        if len(line) > 75:
            faults.append(f"line {number} is {len(line)} octets long")
        line.decode("utf-8")
    calendar = icalendar.Calendar.from_ical(raw)
    uids = set()
    shown = set()
    for event in calendar.walk("VEVENT"):
        uid = str(event["UID"])
        if uid in uids:
            faults.append(f"UID {uid} twice")
        uids.add(uid)
        if "DTSTAMP" not in event:
            faults.append(f"{uid} has no DTSTAMP")
        start = event["DTSTART"].dt
        if isinstance(start, datetime.datetime):
            faults.append(f"{uid} is not an all-day event")
        if "DURATION" in event:
            length = event["DURATION"].dt
        elif "DTEND" in event:
            length = event["DTEND"].dt - start
        else:
            length = datetime.timedelta(days=1)
        summary = str(event.get("SUMMARY", ""))
        if "RRULE" in event:
            rule = rrule.rrulestr(event["RRULE"].to_ical().decode(),
                                  dtstart=datetime.datetime.combine(start, datetime.time()))
            low = datetime.datetime.combine(first - length, datetime.time())
            high = datetime.datetime.combine(last, datetime.time())
            starts = [moment.date() for moment in rule.between(low, high, inc=True)]
        else:
            starts = [start]
        for begin in starts:
            day = begin
            while day < begin + length:
                if first <= day <= last:
                    shown.add(f"{day.isoformat()} {summary}")
                day += datetime.timedelta(days=1)
    for fault in faults:
        print(fault, file=sys.stderr)
    for line in sorted(shown):
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
