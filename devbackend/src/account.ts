// Account functions.
export {};
