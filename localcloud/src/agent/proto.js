// Loads the process schema from proto/process/process.proto, the one file the
// C++ client generates its messages from. The .proto is read when the
// service starts, so nothing generated is committed and the two sides cannot
// drift apart: protobufjs parses it (pure JavaScript, nothing to build) and
// the parse becomes the FileDescriptorProto that @bufbuild/protobuf and the
// Connect library work from.
import { createRequire } from "node:module";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { create, createFileRegistry } from "@bufbuild/protobuf";
import { FileDescriptorProtoSchema, FileDescriptorSetSchema } from "@bufbuild/protobuf/wkt";

const require = createRequire(import.meta.url);
const protobuf = require("protobufjs");

const here = dirname(fileURLToPath(import.meta.url));
export const protoRoot = join(here, "..", "..", "..", "proto");
export const processProto = join(protoRoot, "process", "process.proto");

// FieldDescriptorProto.Type numbers of the scalar types.
const SCALARS = {
  double: 1, float: 2, int64: 3, uint64: 4, int32: 5, fixed64: 6, fixed32: 7, bool: 8,
  string: 9, bytes: 12, uint32: 13, sfixed32: 15, sfixed64: 16, sint32: 17, sint64: 18,
};
const TYPE_MESSAGE = 11;
const TYPE_ENUM = 14;
const LABEL_OPTIONAL = 1;
const LABEL_REPEATED = 3;

const jsonName = (name) => name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
const pascal = (name) => jsonName(name).replace(/^./, (c) => c.toUpperCase());

function typeOf(t) {
  if (t in SCALARS) return { type: SCALARS[t] };
  throw new Error("unresolved type " + t);
}

function fieldType(f) {
  if (f.resolvedType instanceof protobuf.Type) return { type: TYPE_MESSAGE, typeName: f.resolvedType.fullName };
  if (f.resolvedType instanceof protobuf.Enum) return { type: TYPE_ENUM, typeName: f.resolvedType.fullName };
  return typeOf(f.type);
}

function message(t) {
  // protoc lists real oneofs first, then the synthetic ones of proto3
  // optional fields.
  const oneofs = [...t.oneofsArray].sort(
    (a, b) => Number(a.name.startsWith("_")) - Number(b.name.startsWith("_")),
  );
  const nested = [];
  const field = (f) => {
    const d = { name: f.name, number: f.id, jsonName: jsonName(f.name), label: f.repeated ? LABEL_REPEATED : LABEL_OPTIONAL };
    if (f.map) {
      const entry = pascal(f.name) + "Entry";
      const value = { name: "value", number: 2, jsonName: "value", label: LABEL_OPTIONAL, ...fieldType(f) };
      nested.push({
        name: entry,
        field: [{ name: "key", number: 1, jsonName: "key", label: LABEL_OPTIONAL, ...typeOf(f.keyType) }, value],
        options: { mapEntry: true },
      });
      return { ...d, label: LABEL_REPEATED, type: TYPE_MESSAGE, typeName: `${t.fullName}.${entry}` };
    }
    Object.assign(d, fieldType(f));
    if (f.partOf) d.oneofIndex = oneofs.indexOf(f.partOf);
    if (f.options?.proto3_optional) d.proto3Optional = true;
    return d;
  };
  const fields = t.fieldsArray.map(field);
  for (const n of t.nestedArray) {
    if (n instanceof protobuf.Type) nested.push(message(n));
  }
  return {
    name: t.name,
    field: fields,
    nestedType: nested,
    enumType: t.nestedArray.filter((n) => n instanceof protobuf.Enum).map(enumType),
    oneofDecl: oneofs.map((o) => ({ name: o.name })),
  };
}

function enumType(e) {
  return { name: e.name, value: Object.entries(e.values).map(([name, number]) => ({ name, number })) };
}

function service(s) {
  return {
    name: s.name,
    method: s.methodsArray.map((m) => ({
      name: m.name,
      inputType: m.resolvedRequestType.fullName,
      outputType: m.resolvedResponseType.fullName,
      ...(m.requestStream ? { clientStreaming: true } : {}),
      ...(m.responseStream ? { serverStreaming: true } : {}),
    })),
  };
}

// The FileDescriptorProto of one .proto file that declares one package and
// imports nothing.
export function describeProto(file = processProto) {
  const root = new protobuf.Root().loadSync(file, { keepCase: true });
  root.resolveAll();
  const [pkg] = root.nestedArray;
  if (!(pkg instanceof protobuf.Namespace) || pkg instanceof protobuf.Type || root.nestedArray.length !== 1) {
    throw new Error(file + " must declare exactly one package");
  }
  return create(FileDescriptorProtoSchema, {
    name: relative(protoRoot, file),
    package: pkg.fullName.slice(1),
    syntax: "proto3",
    messageType: pkg.nestedArray.filter((n) => n instanceof protobuf.Type).map(message),
    enumType: pkg.nestedArray.filter((n) => n instanceof protobuf.Enum).map(enumType),
    service: pkg.nestedArray.filter((n) => n instanceof protobuf.Service).map(service),
  });
}

export function loadProcessSchema(file = processProto) {
  const registry = createFileRegistry(create(FileDescriptorSetSchema, { file: [describeProto(file)] }));
  const service = registry.getService("process.Process");
  if (!service) throw new Error("process.Process is missing from " + file);
  return { registry, service };
}
