// Holds the front end's command calls and the back end's catalogue to each other, both ways:
// every command the front end calls is in the catalogue and sends the arguments its body reads,
// in the forms it reads them; every catalogue command has a caller in the front end or stands in
// the table of back-end-only commands below, with its reason.
//
//   node tests/wire/check-command-wire.mjs PROGRAM
//
// PROGRAM is moxel_print_command_wire, which writes the back end's side from the catalogue itself.
// The front end's side is read with the TypeScript compiler from every call of the command layer
// (ui/src/api/call.ts), so an argument spread in from a helper counts with its declared type. A
// call counts as the front end's only when a screen reaches its wrapper: a file outside ui/src/api
// imports it, directly or through other wrappers of ui/src/api that it calls.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const uiDir = join(repoRoot, 'ui');
const CALLERS = ['callCommand', 'callOnce', 'callWithBody'];

// Catalogue commands no screen calls, each with why it stays.
export const BACK_END_ONLY = {
  add_folder: 'adds a folder without scanning it; the screens add through scan_folders, the browser tests call it',
  add_photos_library: 'adds the Photos library of another platform, from that platform\'s menu; here it always refuses',
  confirm_faces: 'confirms chosen faces as their person\'s; the face lists confirm by moving faces (move_faces)',
  export_result: 'the last export\'s result; the Export screen takes it from the "export-done" event',
  find_show: 'puts a search\'s shown photos back into the Found filter; the Ask card pages its runs with find_more',
  hidden_count: 'the number of hidden photos; the screens read hidden marks through hidden_among',
  import_rescan: 'reads an open import source again; the Import screen opens a source afresh (import_open)',
  import_summary: 'one import source\'s counts; the Import screen counts its picks (import_picked_count)',
  list_picked: 'the picked photos as rows; the screens read ids (list_picked_ids) and then photos_among',
  list_tagged: 'the photos carrying a tag as rows; the screens read ids (list_tagged_ids) and then photos_among',
  photos_at: 'the rows at positions of the current view; the grid pages through list_photos',
};

/** The back end's side: [{name, kind, readsState, arguments: [{key, required, form}]}]. */
export function backEndWire(program) {
  const dir = mkdtempSync(join(tmpdir(), 'moxel-wire-'));
  try {
    const out = join(dir, 'wire.json');
    execFileSync(program, [out], { stdio: ['ignore', 'ignore', 'inherit'] });
    return JSON.parse(readFileSync(out, 'utf8'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function filesUnder(dir, suffix) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(path, suffix));
    else if (entry.name.endsWith(suffix)) found.push(path);
  }
  return found;
}

// One argument's TypeScript type as the JSON forms it may take: 'number', 'string', 'boolean',
// 'null', 'absent' (undefined, left out of the body), 'any', 'object', 'tuple' or {array: [forms]}.
function formsOf(ts, checker, type) {
  const parts = type.isUnion() ? type.types : [type];
  const forms = [];
  for (const t of parts) {
    const f = t.flags;
    if (f & ts.TypeFlags.Never) continue; // the element of an empty array literal
    if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) forms.push('any');
    else if (f & ts.TypeFlags.NumberLike) forms.push('number');
    else if (f & ts.TypeFlags.StringLike) forms.push('string');
    else if (f & ts.TypeFlags.BooleanLike) forms.push('boolean');
    else if (f & ts.TypeFlags.Null) forms.push('null');
    else if (f & (ts.TypeFlags.Undefined | ts.TypeFlags.Void)) forms.push('absent');
    else if (checker.isTupleType(t)) forms.push('tuple');
    else if (checker.isArrayType(t)) forms.push({ array: formsOf(ts, checker, checker.getTypeArguments(t)[0]) });
    else forms.push('object');
  }
  return forms;
}

// The script blocks of a Svelte file, as one TypeScript text (its markup is searched separately).
function svelteScripts(text) {
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n');
}

// The file a relative import names, when it is a TypeScript module of the tree.
function importedFile(from, specifier, known) {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(from, '..', specifier);
  return [base, `${base}.ts`, join(base, 'index.ts')].find((f) => known.has(f)) ?? null;
}

/**
 * The wrappers a screen reaches. A wrapper is a top-level declaration of a ui/src/api module; a
 * screen is any other file of the tree (TypeScript or Svelte). A screen reaches what it imports by
 * name, and what it names through a namespace import (`api.exportRun`, also in the markup); a
 * wrapper reaches the wrappers its body refers to. Answers the reached declarations' symbols.
 */
function reachedWrappers(ts, program, checker, { files, svelteFiles, apiDir, units }) {
  const known = new Set(files);
  const exported = (file, name) => {
    const source = program.getSourceFile(file);
    const module = source && checker.getSymbolAtLocation(source);
    let symbol = module && checker.getExportsOfModule(module).find((e) => e.name === name);
    if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
    return symbol;
  };
  const everyExport = (file) => checker.getExportsOfModule(checker.getSymbolAtLocation(program.getSourceFile(file))).map((e) => e.name);
  const reached = new Set();
  const screens = [...files.filter((f) => !f.startsWith(apiDir + '/')), ...svelteFiles];
  for (const file of screens) {
    const whole = readFileSync(file, 'utf8');
    const script = file.endsWith('.svelte') ? svelteScripts(whole) : whole;
    const source = ts.createSourceFile(file, script, ts.ScriptTarget.ES2022, true, ts.ScriptKind.TS);
    for (const statement of source.statements) {
      if (!ts.isImportDeclaration(statement) || !statement.importClause || statement.importClause.isTypeOnly) continue;
      const target = importedFile(file, statement.moduleSpecifier.text, known);
      if (!target || !target.startsWith(apiDir + '/')) continue;
      const clause = statement.importClause;
      const names = [];
      if (clause.name) names.push('default');
      const bindings = clause.namedBindings;
      if (bindings && ts.isNamedImports(bindings)) {
        for (const e of bindings.elements) if (!e.isTypeOnly) names.push((e.propertyName ?? e.name).text);
      } else if (bindings && ts.isNamespaceImport(bindings)) {
        // `api.name` reaches one wrapper (also in a Svelte file's markup); the namespace handed on
        // as a value in the script (`{ api }`) reaches them all.
        const ns = bindings.name.text;
        const member = new RegExp(`(?<![\\w$.])${ns}\\s*\\.\\s*([\\w$]+)`, 'g');
        for (const m of whole.matchAll(member)) names.push(m[1]);
        const asValue = (node) => {
          if (ts.isIdentifier(node) && node.text === ns && node !== bindings.name) {
            const parent = node.parent;
            const accessed = (ts.isPropertyAccessExpression(parent) && parent.expression === node) || ts.isQualifiedName(parent);
            const named = parent.name === node && !ts.isShorthandPropertyAssignment(parent); // `x.find`, `{ find: 1 }`
            if (!accessed && !named) names.push(...everyExport(target));
          }
          ts.forEachChild(node, asValue);
        };
        asValue(source);
      }
      for (const name of names) {
        const symbol = exported(target, name);
        if (symbol) reached.add(symbol);
      }
    }
  }
  const waiting = [...reached];
  while (waiting.length > 0) {
    for (const next of units.get(waiting.pop())?.refers ?? []) {
      if (!reached.has(next)) {
        reached.add(next);
        waiting.push(next);
      }
    }
  }
  return reached;
}

/**
 * The front end's side: [{name, caller, wrapper, reached, where, args: null | Map(key -> forms)}],
 * read from the sources under srcDir (ui/src, or a test's small tree laid out the same way). A
 * call is `reached` when a screen reaches its `wrapper` (the api declaration that holds it).
 */
export function frontEndCalls(srcDir = join(uiDir, 'src')) {
  const apiDir = join(srcDir, 'api');
  const callFile = join(apiDir, 'call.ts');
  const require = createRequire(join(uiDir, 'package.json'));
  const ts = require('typescript');
  const files = filesUnder(srcDir, '.ts');
  const program = ts.createProgram(files, {
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    strict: true,
    noEmit: true,
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const callSource = program.getSourceFile(callFile);
  const callDecls = new Map();
  ts.forEachChild(callSource, (node) => {
    if (ts.isFunctionDeclaration(node) && node.name && CALLERS.includes(node.name.text)) callDecls.set(node, node.name.text);
  });

  // The wrappers: each top-level declaration of an api module, with the declarations it refers to.
  const units = new Map();
  const unitOf = new Map();
  for (const file of files) {
    if (!file.startsWith(apiDir + '/') || file === callFile) continue;
    for (const statement of program.getSourceFile(file).statements) {
      const named = [];
      if ((ts.isFunctionDeclaration(statement) || ts.isClassDeclaration(statement)) && statement.name) named.push(statement);
      if (ts.isVariableStatement(statement))
        for (const d of statement.declarationList.declarations) if (ts.isIdentifier(d.name)) named.push(d);
      for (const node of named) {
        const symbol = checker.getSymbolAtLocation(node.name);
        if (!symbol) continue;
        units.set(symbol, { name: node.name.text, refers: new Set() });
        unitOf.set(node, symbol);
      }
    }
  }
  for (const [symbol, unit] of units) {
    const refer = (node) => {
      if (ts.isIdentifier(node)) {
        let target = checker.getSymbolAtLocation(node);
        if (target && target.flags & ts.SymbolFlags.Alias) target = checker.getAliasedSymbol(target);
        if (target && target !== symbol && units.has(target)) unit.refers.add(target);
      }
      ts.forEachChild(node, refer);
    };
    for (const d of symbol.declarations ?? []) if (unitOf.has(d)) ts.forEachChild(d, refer);
  }
  const svelteFiles = filesUnder(srcDir, '.svelte');
  const reached = reachedWrappers(ts, program, checker, { files, svelteFiles, apiDir, units });

  const calls = [];
  const faults = [];
  for (const file of files) {
    if (file === callFile) continue;
    const source = program.getSourceFile(file);
    let wrapper = null; // the symbol of the api declaration being read, or null outside one
    const visit = (node) => {
      const outer = wrapper;
      if (unitOf.has(node)) wrapper = unitOf.get(node);
      if (ts.isCallExpression(node)) {
        let symbol = checker.getSymbolAtLocation(node.expression);
        if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
        const caller = symbol?.declarations?.map((d) => callDecls.get(d)).find(Boolean);
        if (caller) {
          const where = `${relative(repoRoot, file)}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
          if (!file.startsWith(apiDir + '/')) faults.push(`${where}: ${caller} outside ui/src/api`);
          const [nameNode, argsNode] = node.arguments;
          const nameType = checker.getTypeAtLocation(nameNode);
          const names = (nameType.isUnion() ? nameType.types : [nameType]).map((t) => (t.isStringLiteral() ? t.value : null));
          if (names.length === 0 || names.includes(null)) {
            faults.push(`${where}: the command's name is not a fixed text`);
          } else {
            let args = new Map();
            if (caller === 'callWithBody') args = null; // raw bytes; its values travel in headers
            else if (argsNode) {
              const argsType = checker.getTypeAtLocation(argsNode);
              if (checker.getIndexInfosOfType(argsType).length > 0) faults.push(`${where}: the arguments' keys are not known`);
              for (const property of checker.getPropertiesOfType(argsType)) {
                const type = checker.getTypeOfSymbolAtLocation(property, argsNode);
                const forms = formsOf(ts, checker, type);
                if (property.flags & ts.SymbolFlags.Optional && !forms.includes('absent')) forms.push('absent');
                args.set(property.name, forms);
              }
            }
            // A call outside any declaration (in a screen, or run when its module loads) counts.
            const unit = wrapper && units.get(wrapper);
            const reach = { wrapper: unit ? unit.name : null, reached: !unit || reached.has(wrapper) };
            for (const name of names) calls.push({ name, caller, where, args, ...reach });
          }
        }
      }
      ts.forEachChild(node, visit);
      wrapper = outer;
    };
    visit(source);
  }
  // A screen calls through the command layer only.
  for (const file of svelteFiles) {
    const text = readFileSync(file, 'utf8');
    const imported = /import\s*\{([^}]*)\}\s*from\s*['"][./]*api\/call['"]/.exec(text);
    const named = imported ? imported[1].split(',').map((s) => s.trim().split(/\s+as\s+/)[0]) : [];
    for (const caller of CALLERS)
      if (named.includes(caller)) faults.push(`${relative(repoRoot, file)}: ${caller} outside ui/src/api`);
  }
  return { calls, faults };
}

// Whether one TypeScript form fits the back end's form of the argument (see argument_form in
// src/app/runtime/wire_types.hpp), which for an optional argument also takes null or absence.
function fits(form, backForm, required) {
  if (backForm === 'unknown') return true; // any JSON, which the body reads itself
  let base = backForm;
  let nullable = !required;
  if (base.endsWith(' | null')) {
    base = base.slice(0, -' | null'.length);
    nullable = true;
  }
  if (form === 'any') return true;
  if (form === 'absent') return !required;
  if (form === 'null') return nullable;
  if (typeof form === 'object') {
    if (base === 'tuple' || base === 'record') return true;
    if (!base.endsWith('[]')) return false;
    const element = base.slice(0, -2).replace(/^\((.*)\)$/, '$1');
    return form.array.every((f) => fits(f, element, true) || (f === 'null' && element.endsWith(' | null')));
  }
  if (form === 'tuple') return base === 'tuple' || base === 'record' || base.endsWith('[]');
  if (form === 'object') return base === 'record' || base === 'map';
  return form === base;
}

function describe(forms) {
  return forms.map((f) => (typeof f === 'object' ? `(${describe(f.array)})[]` : f)).join(' | ');
}

/** Every mismatch between the two sides, as lines for the reader. */
export function wireFaults(wire, { calls, faults }, backEndOnly = BACK_END_ONLY) {
  const out = [...faults];
  const byName = new Map(wire.map((c) => [c.name, c]));
  for (const call of calls) {
    const command = byName.get(call.name);
    if (!command) {
      out.push(`${call.where}: calls ${call.name}, which the back end does not have`);
      continue;
    }
    // A raw body, or a command declared with a bare body and no record, is held to its name alone.
    if (call.args === null || command.arguments === null) continue;
    const reads = new Map(command.arguments.map((a) => [a.key, a]));
    for (const [key, forms] of call.args) {
      const read = reads.get(key);
      if (!read) out.push(`${call.where}: ${call.name} sends \`${key}\`, which its body does not read`);
      else if (!forms.every((f) => fits(f, read.form, read.required)))
        out.push(`${call.where}: ${call.name} sends \`${key}\` as ${describe(forms)}; the body reads ${read.form}${read.required ? '' : ' (optional)'}`);
    }
    for (const read of command.arguments)
      if (read.required && !call.args.has(read.key)) out.push(`${call.where}: ${call.name} leaves out required \`${read.key}\``);
  }
  for (const call of calls)
    if (call.reached === false) out.push(`${call.where}: ${call.wrapper} calls ${call.name}, but no screen uses ${call.wrapper}`);
  const called = new Set(calls.filter((c) => c.reached !== false).map((c) => c.name));
  for (const command of wire) {
    const listed = Object.hasOwn(backEndOnly, command.name);
    if (!called.has(command.name) && !listed)
      out.push(`${command.name} has no caller in ui/src and is not among the back-end-only commands`);
    if (called.has(command.name) && listed) out.push(`${command.name} is called by the front end, yet listed as back-end-only`);
  }
  for (const name of Object.keys(backEndOnly))
    if (!byName.has(name)) out.push(`${name} is listed as back-end-only but is not in the catalogue`);
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const program = process.argv[2];
  if (!program) {
    console.error('usage: node tests/wire/check-command-wire.mjs PROGRAM');
    process.exit(2);
  }
  const faults = wireFaults(backEndWire(program), frontEndCalls());
  for (const line of faults) console.error(line);
  if (faults.length > 0) {
    console.error(`${faults.length} mismatches between the front end's calls and the command catalogue`);
    process.exit(1);
  }
  console.log('the front end and the command catalogue agree');
}
