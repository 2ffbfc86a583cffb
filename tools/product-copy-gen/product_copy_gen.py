#!/usr/bin/env python3
"""Generates the ProductCopy class from the message table (app/client/generated/product_copy.json).

The table is checked before anything is written: a template that the formatter would reject, a
placeholder without an argument, or an argument without a placeholder stops the build here rather
than at a user's screen.

Usage:
  product_copy_gen.py --data TABLE --header OUT.h --source OUT.cpp
  product_copy_gen.py --data TABLE --catalog OUT.cpp     (the call table the tests walk)
"""

import argparse
import json
import os
import re
import sys

PLURAL_HEAD = re.compile(r'^\s*([a-z][a-z0-9_]*)\s*,\s*plural\s*,')
NAME = re.compile(r'[a-z][a-z0-9_]*')
METHOD = re.compile(r'[a-z][A-Za-z0-9]*')
SETTING = re.compile(r'[A-Z][A-Z0-9_]*')

CPP_KEYWORDS = {
    'alignas', 'alignof', 'and', 'and_eq', 'asm', 'auto', 'bitand', 'bitor', 'bool', 'break', 'case',
    'catch', 'char', 'char8_t', 'char16_t', 'char32_t', 'class', 'compl', 'concept', 'const',
    'consteval', 'constexpr', 'constinit', 'const_cast', 'continue', 'co_await', 'co_return',
    'co_yield', 'decltype', 'default', 'delete', 'do', 'double', 'dynamic_cast', 'else', 'enum',
    'explicit', 'export', 'extern', 'false', 'float', 'for', 'friend', 'goto', 'if', 'inline', 'int',
    'long', 'mutable', 'namespace', 'new', 'noexcept', 'not', 'not_eq', 'nullptr', 'operator', 'or',
    'or_eq', 'private', 'protected', 'public', 'register', 'reinterpret_cast', 'requires', 'return',
    'short', 'signed', 'sizeof', 'static', 'static_assert', 'static_cast', 'struct', 'switch',
    'template', 'this', 'thread_local', 'throw', 'true', 'try', 'typedef', 'typeid', 'typename',
    'union', 'unsigned', 'using', 'virtual', 'void', 'volatile', 'wchar_t', 'while', 'xor', 'xor_eq',
    # Qt macros that would swallow a parameter of the same name
    'signals', 'slots', 'emit', 'foreach', 'forever',
}


class TableError(Exception):
    pass


def closing(text, open_index):
    depth = 0
    for i in range(open_index, len(text)):
        if text[i] == '{':
            depth += 1
        elif text[i] == '}':
            if depth == 1:
                return i
            depth -= 1
    raise TableError('unclosed brace at index %d of "%s"' % (open_index, text))


def scan(text, found, plurals, top=True):
    """Collects placeholders and plural groups in order of appearance. The formatter expands plural
    groups at the top level only and prints any other group as it stands, so those are refused."""
    pos = 0
    while True:
        start = text.find('{', pos)
        if start < 0:
            return
        end = closing(text, start)
        inside = text[start + 1:end]
        head = PLURAL_HEAD.match(inside)
        if head and top:
            name = head.group(1)
            found.append(name)
            keys = scan_branches(inside[head.end():], found)
            plurals.append((name, keys))
        elif NAME.fullmatch(inside):
            found.append(inside)
        elif head:
            raise TableError('the plural group at index %d of "%s" is nested and would never be expanded'
                             % (start, text))
        else:
            raise TableError('the group at index %d of "%s" is neither a placeholder nor a plural group'
                             % (start, text))
        pos = end + 1


def scan_branches(branches, found):
    keys = []
    pos = 0
    while True:
        start = branches.find('{', pos)
        if start < 0:
            return keys
        end = closing(branches, start)
        keys.append(branches[pos:start].strip())
        scan(branches[start + 1:end], found, None, top=False)
        pos = end + 1


def camel(name):
    head, *rest = name.split('_')
    result = head + ''.join(p[:1].upper() + p[1:] for p in rest)
    return result + '_' if result in CPP_KEYWORDS else result


def cpp_string(text):
    """A u"" literal with everything outside printable ASCII escaped, so the compiler's idea of the
    source character set cannot change a typographic character."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch in '"\\':
            out.append('\\' + ch)
        elif 0x20 <= code < 0x7f:
            out.append(ch)
        elif code <= 0xffff:
            out.append('\\u%04x' % code)
        else:
            out.append('\\U%08x' % code)
    return 'u"' + ''.join(out) + '"'


def view(text):
    """A QStringView over a literal with its length written out: the view then need not search for
    the terminator, which keeps 400 small functions cheap to compile."""
    return 'QStringView(%s, %d)' % (cpp_string(text), len(text.encode('utf-16-le')) // 2)


def check(entries):
    if not isinstance(entries, list) or not entries:
        raise TableError('the table must be a non-empty JSON array')
    seen = set()
    for entry in entries:
        if not isinstance(entry, dict):
            raise TableError('every message must be a JSON object: %r' % (entry,))
        method = entry.get('method')
        where = method or repr(entry)
        if not isinstance(method, str) or not METHOD.fullmatch(method):
            raise TableError('%s: the method name must be lowerCamelCase' % where)
        if method in seen:
            raise TableError('%s: listed twice' % method)
        seen.add(method)
        group = entry.get('group', '')
        if not isinstance(group, str) or any(ord(c) < 0x20 for c in group):
            raise TableError('%s: the group must be a one-line text' % method)
        template = entry.get('template')
        if not isinstance(template, str):
            raise TableError('%s: no template' % method)
        args = entry.get('args', [])
        fixed = entry.get('fixed', {})
        if not isinstance(args, list) or not all(isinstance(a, dict) for a in args) or not isinstance(fixed, dict):
            raise TableError('%s: "args" must be a list of objects and "fixed" an object' % method)
        names = [a.get('name') for a in args]
        for a in args:
            if not isinstance(a.get('name'), str) or not NAME.fullmatch(a['name']):
                raise TableError('%s: bad argument name %r' % (method, a.get('name')))
            if a.get('type') not in ('text', 'number'):
                raise TableError('%s: argument %s has type %r' % (method, a['name'], a.get('type')))
        if names != sorted(names) or len({camel(n) for n in names}) != len(names):
            raise TableError('%s: arguments must be unique and in alphabetical order' % method)
        for key, value in fixed.items():
            if not NAME.fullmatch(key) or key in names:
                raise TableError('%s: fixed value %s clashes or is misnamed' % (method, key))
            if isinstance(value, dict):
                if set(value) != {'setting'} or not SETTING.fullmatch(value['setting']):
                    raise TableError('%s: fixed value %s names no build setting' % (method, key))
            elif not isinstance(value, str):
                raise TableError('%s: fixed value %s is neither text nor a setting' % (method, key))

        found, plurals = [], []
        try:
            scan(template, found, plurals)
        except TableError as e:
            raise TableError('%s: %s' % (method, e))
        provided = set(names) | set(fixed)
        if set(found) != provided:
            raise TableError('%s: placeholders %s, arguments and fixed values %s'
                             % (method, sorted(set(found)), sorted(provided)))
        numbers = {a['name'] for a in args if a['type'] == 'number'}
        counts = {name for name, _ in plurals}
        if counts != numbers:
            raise TableError('%s: plural counts %s, number arguments %s'
                             % (method, sorted(counts), sorted(numbers)))
        for name, keys in plurals:
            if 'other' not in keys:
                raise TableError('%s: the plural group on %s has no "other" branch' % (method, name))
        order = []
        for name in found:
            if name not in order:
                order.append(name)
        entry['_order'] = order


def value_expr(entry, name):
    """Every fixed value is a literal, so no value views a temporary."""
    fixed = entry.get('fixed', {})
    if name in fixed:
        value = fixed[name]
        if isinstance(value, dict):
            return 'QStringView(u"" %s)' % value['setting']
        return view(value)
    return camel(name)


def parameters(entry):
    return ', '.join(('int ' if a['type'] == 'number' else 'const QString &') + camel(a['name'])
                     for a in entry.get('args', []))


BANNER = '// Generated by tools/product-copy-gen/product_copy_gen.py from %s. Do not edit.\n'


def write_header(entries, data_name, path):
    out = [BANNER % data_name, '#pragma once\n\n',
           '#include "generated/product_copy_format.h"\n\n',
           '#include <QString>\n\n#include <span>\n\n',
           '/// The parameterised user-facing messages. Every method fills one fixed template;\n',
           '/// callers choose the method and write out numbers, times and sizes themselves.\n',
           'class ProductCopy\n{\npublic:\n    ProductCopy() = delete;\n']
    group = None
    for e in entries:
        if e.get('group') != group:
            group = e.get('group')
            out.append('\n    // %s\n' % group)
        out.append('    static QString %s(%s);\n' % (e['method'], parameters(e)))
    out.append('''
private:
    friend struct ProductCopyProbe;   // the formatter's own tests
    using Value = ProductCopyValue;
    using Values = std::span<const ProductCopyValue>;

    static QString _format(QStringView tmpl, Values values);
    static QString _plurals(QStringView tmpl, Values values);
    static QString _branch(QStringView branches, int count);
    static qsizetype _closing(QStringView text, qsizetype openIndex);
    static const QRegularExpression &_pluralHead();
};
''')
    write(path, ''.join(out))


def write_source(entries, data_name, path):
    out = [BANNER % data_name, '#include "generated/product_copy.h"\n']
    for e in entries:
        body = []
        if e['_order']:
            values = ', '.join('{%s, %s}' % (view(n), value_expr(e, n)) for n in e['_order'])
            body.append('    const Value values[] = {%s};\n' % values)
        body.append('    return _format(%s, %s);\n' % (view(e['template']), 'values' if e['_order'] else '{}'))
        out.append('\nQString ProductCopy::%s(%s)\n{\n%s}\n' % (e['method'], parameters(e), ''.join(body)))
    write(path, ''.join(out))


def write_catalog(entries, data_name, path):
    out = [BANNER % data_name,
           '#include "product_copy_catalog.h"\n\n#include "generated/product_copy.h"\n\n',
           'namespace {\n\nconst ProductCopyCatalogEntry kCatalog[] = {\n']
    for e in entries:
        args = e.get('args', [])
        texts = [a['name'] for a in args if a['type'] == 'text']
        call_args = ', '.join('count' if a['type'] == 'number' else
                              'QString::fromLatin1("[%s]")' % a['name'] for a in args)
        uses_count = any(a['type'] == 'number' for a in args)
        out.append('    {"%s", "%s", [](int%s) { return ProductCopy::%s(%s); }},\n'
                   % (e['method'], ' '.join(texts), ' count' if uses_count else '', e['method'], call_args))
    out.append('};\n\n} // namespace\n\n'
               'std::span<const ProductCopyCatalogEntry> productCopyCatalog()\n{\n    return kCatalog;\n}\n')
    write(path, ''.join(out))


def write(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--data', required=True)
    parser.add_argument('--header')
    parser.add_argument('--source')
    parser.add_argument('--catalog')
    opts = parser.parse_args()
    data_name = os.path.basename(opts.data)
    try:
        with open(opts.data, encoding='utf-8') as f:
            entries = json.load(f)
        check(entries)
    except (OSError, ValueError, TableError) as e:
        print('%s: %s' % (opts.data, e), file=sys.stderr)
        return 1
    if opts.header:
        write_header(entries, data_name, opts.header)
    if opts.source:
        write_source(entries, data_name, opts.source)
    if opts.catalog:
        write_catalog(entries, data_name, opts.catalog)
    return 0


if __name__ == '__main__':
    sys.exit(main())
