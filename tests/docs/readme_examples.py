#!/usr/bin/env python3
"""The pipeline examples of the README and of docs/ are valid YAML and consistent.

    readme_examples.py README.md

reads README.md and every docs/*.md beside it.

A YAML example is an indented code block (four blanks) whose first line starts with a
pipeline key (resource_types:, resources:, jobs:, source:, params:) or a plan step
(- get:, - put:, - task:). Each must parse; in each, every get and put names a resource the
block declares, every task's image and inputs name what an earlier step of its plan
fetched, every resource's type is one that some example of the README declares (or one
that Concourse brings), and the source and params of this resource type hold only the
settings of the README's table. Every link to a heading (#anchor, FILE.md#anchor) must
name one of that file, every relative link a file that exists, and every file of docs/ must
be linked from the README. Exit 0 when all hold, 1 with one line per fault otherwise, 77
when PyYAML is missing (scripts/install-deps installs python3-yaml).
"""
import glob
import os
import re
import sys
import textwrap

try:
    import yaml
except ImportError:
    print("SKIP: PyYAML is not installed (scripts/install-deps installs python3-yaml)")
    sys.exit(77)

STARTS = re.compile(r"(resource_types|resources|jobs|source|params):|- (get|put|task):")
# The resource types that come with Concourse and that the examples use.
CORE_TYPES = {"registry-image", "git", "time", "s3", "docker-image"}
# The settings and params: the rows of the README's table (ReadmeTableTest holds the table
# to the readers' own lists), read in main.
SOURCE_SETTINGS, GET_PARAMS = set(), set()


def code_blocks(text):
    """(line number, text) of each indented code block: lines of four blanks or more,
    after a blank line, up to the next line that is not indented and not blank."""
    blocks, current, start, previous_blank = [], None, 0, True
    for number, line in enumerate(text.split("\n"), 1):
        if current is not None:
            if line.startswith("    ") or not line.strip():
                current.append(line[4:])
                continue
            blocks.append((start, textwrap.dedent("\n".join(current)).rstrip() + "\n"))
            current = None
        if line.startswith("    ") and line.strip() and previous_blank:
            current, start = [line[4:]], number
        previous_blank = not line.strip()
    if current is not None:
        blocks.append((start, textwrap.dedent("\n".join(current)).rstrip() + "\n"))
    return blocks


def steps(plan):
    """The steps of a plan, those nested in do, in_parallel, try and the hooks included."""
    for step in plan or []:
        if not isinstance(step, dict):
            continue
        yield step
        for key in ("do", "in_parallel", "aggregate"):
            inner = step.get(key)
            if isinstance(inner, dict):
                inner = inner.get("steps")
            yield from steps(inner)
        for key in ("try", "on_success", "on_failure", "on_abort", "on_error", "ensure"):
            if isinstance(step.get(key), dict):
                yield from steps([step[key]])


def check_settings(where, source, params, faults):
    if isinstance(source, dict):
        for key in source:
            if key not in SOURCE_SETTINGS:
                faults.append(f"{where}: source setting {key!r} is not one the resource reads")
    if isinstance(params, dict):
        for key in params:
            if key not in GET_PARAMS:
                faults.append(f"{where}: get param {key!r} is not one the resource reads")


def check(where, doc, ours, known_types, faults):
    if isinstance(doc, list):  # plan steps alone: they must name resources of their own
        doc = {"jobs": [{"name": "fragment", "plan": doc}]}
    if not isinstance(doc, dict):
        faults.append(f"{where}: not a mapping or a list of steps")
        return
    if set(doc) <= {"source", "params"}:  # a setting shown alone
        check_settings(where, doc.get("source"), doc.get("params"), faults)
        return
    resources = {}
    for r in doc.get("resources") or []:
        resources[r.get("name")] = r
        if r.get("type") not in known_types:
            faults.append(f"{where}: resource {r.get('name')!r} has an undeclared type {r.get('type')!r}")
        if r.get("type") in ours:
            check_settings(f"{where} resource {r.get('name')!r}", r.get("source"), None, faults)
    for job in doc.get("jobs") or []:
        fetched = set()
        for step in steps(job.get("plan")):
            for verb in ("get", "put"):
                if verb not in step:
                    continue
                name = step.get("resource", step[verb])
                if name not in resources:
                    faults.append(f"{where}: job {job.get('name')!r}: {verb} {name!r} names no declared resource")
                elif verb == "get" and resources[name].get("type") in ours:
                    check_settings(f"{where} get {step[verb]!r}", None, step.get("params"), faults)
                fetched.add(step[verb])
            if "task" in step:
                if "image" in step and step["image"] not in fetched:
                    faults.append(f"{where}: task {step['task']!r}: image {step['image']!r} is fetched by no earlier get")
                config = step.get("config") or {}
                for i in config.get("inputs") or []:
                    if i.get("name") not in fetched:
                        faults.append(f"{where}: task {step['task']!r}: input {i.get('name')!r} is fetched by no earlier step")
                if "file" in step and step["file"].split("/")[0] not in fetched:
                    faults.append(f"{where}: task {step['task']!r}: file {step['file']!r} is in no fetched artifact")
                for o in config.get("outputs") or []:
                    fetched.add(o.get("name"))


def slug(heading):
    """The anchor a heading gets on the forge's page: small letters, punctuation dropped
    (but - and _), blanks made hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors_of(path, cache={}):
    """The anchors of the headings of a Markdown file, None when it does not exist."""
    if path not in cache:
        try:
            text = open(path, encoding="utf-8").read()
        except OSError:
            cache[path] = None
        else:
            cache[path] = {slug(h) for h in re.findall(r"^#+ (.*)$", text, re.M)}
    return cache[path]


def check_links(path, text, root, faults):
    """Links to a heading of this file or of another, and to files of the tree."""
    name = os.path.relpath(path, root)
    linked = set()
    for target in re.findall(r"\]\(([^)\s]*)\)", text):
        if re.match(r"[a-z]+:", target):  # https:, mailto:
            continue
        file, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        linked.add(where)
        if not os.path.exists(where):
            faults.append(f"{name}: the link {target} names no file")
        elif anchor and (where.endswith(".md") and anchor not in (anchors_of(where) or set())):
            faults.append(f"{name}: the link {target} names no heading")
    return linked


def main():
    readme = os.path.abspath(sys.argv[1])
    root = os.path.dirname(readme)
    docs_files = sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    files = [readme] + docs_files
    faults, docs = [], []
    text = open(readme, encoding="utf-8").read()
    for place, name in re.findall(r"^\| `(source|params)\.(\w+)`", text, re.M):
        (SOURCE_SETTINGS if place == "source" else GET_PARAMS).add(name)
    if not SOURCE_SETTINGS or not GET_PARAMS:
        faults.append("README.md: no table of source settings and get params")
    for path in files:
        name = os.path.relpath(path, root)
        text = open(path, encoding="utf-8").read()
        linked = check_links(path, text, root, faults)
        if path == readme:
            for d in docs_files:
                if d not in linked:
                    faults.append(f"README.md: {os.path.relpath(d, root)} is linked from nowhere in it")
        for line, block in code_blocks(text):
            if not STARTS.match(block):
                continue
            try:
                docs.append((f"{name}:{line}", yaml.safe_load(block)))
            except yaml.YAMLError as e:
                faults.append(f"{name}:{line}: not valid YAML: {str(e).splitlines()[0]}")
    # The types the examples register (resource_types), and the ones among them that are
    # this resource: those whose examples hold its settings.
    declared = {t.get("name") for _, d in docs if isinstance(d, dict) for t in d.get("resource_types") or []}
    ours = {t.get("name") for _, d in docs if isinstance(d, dict) for t in d.get("resource_types") or []
            if "kestrel" in str((t.get("source") or {}).get("repository", ""))}
    if not docs:
        faults.append("README.md: no YAML example found")
    if not ours:
        faults.append("README.md: no example registers the resource type (resource_types)")
    for where, doc in docs:
        check(where, doc, ours, declared | CORE_TYPES, faults)
    for f in faults:
        print(f)
    print(f"{len(files)} files, {len(docs)} YAML examples, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
