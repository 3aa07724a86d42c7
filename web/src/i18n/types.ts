import type { enTexts } from "./en";
import type { CountedText } from "./plural";

export type Language = "en" | "pt";

type Shape = typeof enTexts;
type SetupShape = Shape["setup"];

/** The environment blocks of the setup guide exist only in English. */
type OptionalEnv<T> = T extends { env: string } ? Omit<T, "env"> & { env?: string } : T;

/** The key tree shared by every dictionary, typed from the English one. */
export type Dictionary = Omit<Shape, "setup"> & {
  setup: { [K in keyof SetupShape]: OptionalEnv<SetupShape[K]> };
};

type Join<P extends string, K extends string> = P extends "" ? K : `${P}.${K}`;

type StringPaths<T, P extends string = ""> = {
  [K in keyof T & string]: T[K] extends string | CountedText
    ? Join<P, K>
    : T[K] extends readonly unknown[]
      ? never
      : T[K] extends object
        ? StringPaths<T[K], Join<P, K>>
        : never;
}[keyof T & string];

/** Dotted key path of every text and counted text (lists and sections excluded), so a misspelt key fails to compile. */
export type TextKey = StringPaths<Dictionary>;

export type TranslateParams = Record<string, string>;
