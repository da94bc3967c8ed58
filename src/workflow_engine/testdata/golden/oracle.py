#!/usr/bin/env python3
"""Recomputes the digests of stored flow definitions with Python's json and hashlib alone.

Reads {"cases": [{"name": ..., "text": <stored definition text>}, ...]} on standard input and
writes {name: {"canonicalDigest", "registryDigest", "frozenBindingsDigest", "definitionId"}}
to standard output. A case the oracle cannot check exactly gets {"unverifiable": reason}
instead; a stored text that is not the canonical form of its own value gets {"notCanonical":
the canonical form Python writes}.

json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False) writes RFC 8785 text
exactly for the values the stored texts can hold, with two exceptions, which are refused:
  * floats below 1e-4 or from 1e16 up in magnitude: Python writes "1e-05" or "1e+16" where
    RFC 8785 writes "0.00001" or "10000000000000000";
  * object keys outside the Basic Multilingual Plane: Python sorts keys by code point,
    RFC 8785 by UTF-16 code unit, and the two orders differ for such keys.
Integers are exact (the canonical text writes every number that is an integer without a
fraction, and Python reads those back as int).
"""

import hashlib
import json
import sys

SPEC_VERSION = "4.2"
EXPRESSION_SEMANTICS_VERSION = "br.workflow.expression.js41.v1"
DEFINITION_ID_PREFIX = "wfd_wave1_sha256_"


def unverifiable(value, where="$"):
    """The first part of `value` whose canonical text Python cannot write exactly, or None."""
    if isinstance(value, bool) or value is None or isinstance(value, (int, str)):
        return None
    if isinstance(value, float):
        if value != 0.0 and not (1e-4 <= abs(value) < 1e16):
            return f"float {value!r} at {where}"
        return None
    if isinstance(value, list):
        for i, item in enumerate(value):
            found = unverifiable(item, f"{where}[{i}]")
            if found:
                return found
        return None
    for key, item in value.items():
        if any(ord(ch) > 0xFFFF for ch in key):
            return f"key {key!r} outside the Basic Multilingual Plane at {where}"
        found = unverifiable(item, f"{where}.{key}")
        if found:
            return found
    return None


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False,
                      allow_nan=False)


def digest(value):
    return "sha256:" + hashlib.sha256(canonical(value).encode("utf-8")).hexdigest()


def check(text):
    ir = json.loads(text)
    reason = unverifiable(ir)
    if reason:
        return {"unverifiable": reason}
    written = canonical(ir)
    if written != text:
        return {"notCanonical": written}
    preimage = {
        "specVersion": SPEC_VERSION,
        "expressionSemanticsVersion": EXPRESSION_SEMANTICS_VERSION,
        "profile": ir["profile"],
        "app": ir["app"],
        "registry": ir["registry"],
        "frozenBindings": ir["frozenBindings"],
        "subflows": ir["subflows"],
        "steps": [step["document"] for step in ir["steps"]],
        "requiredCapabilities": ir["requiredCapabilities"],
    }
    if "manifest" in ir:
        preimage["manifest"] = ir["manifest"]
    canonical_digest = digest(preimage)
    return {
        "canonicalDigest": canonical_digest,
        "registryDigest": digest(ir["registry"]),
        "frozenBindingsDigest": digest(ir["frozenBindings"]),
        "definitionId": DEFINITION_ID_PREFIX + canonical_digest[len("sha256:"):],
    }


def main():
    request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    answers = {case["name"]: check(case["text"]) for case in request["cases"]}
    sys.stdout.write(json.dumps(answers, sort_keys=True))


if __name__ == "__main__":
    main()
