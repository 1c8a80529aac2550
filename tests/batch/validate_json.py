#!/usr/bin/env python3
"""validate_json.py SCHEMA DOCUMENT: exits 0 when DOCUMENT follows SCHEMA,
1 with the reasons otherwise."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
document = json.load(open(sys.argv[2], encoding="utf-8"))
validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
for error in errors:
    print("/".join(str(p) for p in error.path) + ": " + error.message, file=sys.stderr)
sys.exit(1 if errors else 0)
