#!/usr/bin/env python3
"""Writes OptionsInfo.plist and OptionGroups.plist beside this script from ssh-options.md.

ssh-options.md: a level-1 heading starts a group, a level-2 heading names an option of that group; right below an
option's heading stand its attributes as "- type: choice|integer|string", "- candidates: a, b, c" and
"- strict: yes"; the rest of the section, up to the next heading, is its Markdown help.

--check writes nothing and exits 1 when the committed lists differ from what the Markdown gives.
"""

import pathlib
import plistlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ATTRIBUTE = re.compile(r"^- (type|candidates|strict): (.*)$")


def parse(text):
    groups, options = [], {}
    group, option, help_lines, in_attributes = None, None, [], False

    def finish():
        if option is not None:
            help_text = "\n".join(help_lines).strip()
            if not help_text:
                sys.exit(f"{option}: no help text")
            options[option]["help"] = (help_text + "\n").encode("utf-8")

    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("# "):
            finish()
            group, option, help_lines = {"name": line[2:].strip(), "options": []}, None, []
            groups.append(group)
        elif line.startswith("## "):
            finish()
            if group is None:
                sys.exit(f"line {number}: an option before the first group")
            option, help_lines, in_attributes = line[3:].strip(), [], True
            if option in options:
                sys.exit(f"line {number}: {option} is described twice")
            options[option] = {}
            group["options"].append(option)
        elif option is not None:
            match = ATTRIBUTE.match(line)
            if in_attributes and match:
                key, value = match.groups()
                if key == "type":
                    if value not in ("choice", "integer", "string"):
                        sys.exit(f"line {number}: unknown type {value}")
                    options[option]["type"] = value
                elif key == "candidates":
                    options[option]["candidates"] = [v.strip() for v in value.split(",")]
                else:
                    options[option]["strict"] = value == "yes"
            else:
                in_attributes = in_attributes and not line.strip()
                help_lines.append(line)
    finish()

    for name, info in options.items():
        if (info.get("type") == "choice") != ("candidates" in info):
            sys.exit(f"{name}: a choice needs candidates, and only a choice has them")
    return options, groups


def main():
    options, groups = parse((HERE / "ssh-options.md").read_text(encoding="utf-8"))
    outputs = {
        HERE / "OptionsInfo.plist": plistlib.dumps(options, sort_keys=True),
        HERE / "OptionGroups.plist": plistlib.dumps(groups, sort_keys=True),
    }
    if sys.argv[1:] == ["--check"]:
        stale = [path.name for path, data in outputs.items() if not path.exists() or path.read_bytes() != data]
        if stale:
            sys.exit("out of date: " + ", ".join(stale))
        return
    for path, data in outputs.items():
        path.write_bytes(data)


if __name__ == "__main__":
    main()
