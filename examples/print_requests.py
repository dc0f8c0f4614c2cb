"""Prints what the fake edge server received (its output, read from standard
input), with each upload to the logging endpoint spelled out record by
record."""

import json
import sys


def print_upload(upload):
    for entry in upload["evaluations"]:
        print(f"    {entry['expressionId']}: evaluated {entry['count']}x (commit {entry['commitId']})")
    for exposure in upload["exposures"]:
        arms = ", ".join(f"{a['dimensionId']}={a['discreteArmId']}" for a in exposure["assignment"])
        print(f"    exposure: split {exposure['splitId']}, unit {exposure['unitId']}: {arms}")
    for event in upload["events"]:
        print(f"    event {event['eventObjectTypeName']}: {event['eventPayloadJson']}")
    for message in upload["logs"]:
        print(f"    message ({message['level']}): {message['message']}")
    print(f"    idempotency key {upload['idempotencyKey']}, token {upload['token']}")


for line in sys.stdin:
    if line.startswith("port "):
        continue
    if line.startswith("  upload: "):
        print_upload(json.loads(line[len("  upload: "):]))
    else:
        print(line, end="")
