// The sign-in dialog's forms. Each validates first and sends nothing while a field is in error;
// server failures show through the auth error mapping, as text.
import { useState, type FormEvent, type ReactNode } from "react";
import { Button } from "../../frame/kit/Button";
import { Input } from "../../frame/kit/controls";
import { useDesktopAuth } from "./useDesktopAuth";
import { isValidEmail, mapAuthError, passwordProblem, PASSWORD_RULES, type AuthResult } from "./rules";

type Errors = Record<string, string>;

// The shared submission: validation, loading, one submit error and the success flag.
export function useFormSubmit<R extends AuthResult>(validate: () => Errors, action: () => Promise<R>, onSuccess?: (r: R) => void) {
  const [isLoading, setLoading] = useState(false);
  const [fieldErrors, setFieldErrors] = useState<Errors>({});
  const [submitError, setSubmitError] = useState("");
  const [isSuccess, setSuccess] = useState(false);
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    setSubmitError("");
    const errors = validate();
    if (Object.keys(errors).length > 0) {
      setFieldErrors(errors);
      return;
    }
    setLoading(true);
    try {
      const result = await action();
      if (result.success) {
        setSuccess(true);
        onSuccess?.(result);
      } else if (result.error) setSubmitError(mapAuthError(result.error));
    } catch (err) {
      setSubmitError(err instanceof Error ? mapAuthError(err.message) : "An error occurred");
    } finally {
      setLoading(false);
    }
  };
  const clearField = (name: string) =>
    setFieldErrors((f) => {
      if (!(name in f)) return f;
      const next = { ...f };
      delete next[name];
      return next;
    });
  // A field's change handler: the new value, and that field's error gone.
  const bind = (name: string, set: (v: string) => void) => (v: string) => {
    set(v);
    clearField(name);
  };
  return { isLoading, fieldErrors, submitError, isSuccess, submit, bind };
}

export function AuthFormField(props: {
  id: string;
  label: string;
  type?: string;
  value: string;
  onChange(value: string): void;
  error?: string;
  required?: boolean;
  placeholder?: string;
  autoComplete?: string;
  disabled?: boolean;
}) {
  const { id, label, type = "text", value, onChange, error, required = true, placeholder, autoComplete, disabled } = props;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium text-text-primary">
        {label}
        {required && (
          <span aria-hidden="true" className="ml-0.5 text-error">
            *
          </span>
        )}
      </label>
      <Input
        id={id}
        name={id}
        type={type}
        value={value}
        placeholder={placeholder}
        autoComplete={autoComplete}
        disabled={disabled}
        hasError={!!error}
        aria-invalid={!!error}
        aria-required={required}
        aria-describedby={error ? `${id}-error` : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      {error && (
        <p id={`${id}-error`} role="alert" className="text-xs text-error">
          {error}
        </p>
      )}
    </div>
  );
}

function SubmitError({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" className="rounded-md border border-error bg-error-light px-3 py-2 text-sm text-error" data-testid="auth-submit-error">
      {text}
    </p>
  );
}

function LinkButton({ onClick, children }: { onClick(): void; children: ReactNode }) {
  return (
    <button type="button" onClick={onClick} className="self-start text-sm text-primary underline-offset-2 hover:underline">
      {children}
    </button>
  );
}

function emailError(trimmed: string): string | undefined {
  if (!trimmed) return "Email is required";
  if (!isValidEmail(trimmed)) return "Please enter a valid email address";
  return undefined;
}

export function SignInForm({ onSuccess, onForgotPassword }: { onSuccess(): void; onForgotPassword(): void }) {
  const { signIn } = useDesktopAuth();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const form = useFormSubmit(
    () => {
      const errors: Errors = {};
      const e = emailError(email.trim());
      if (e) errors.email = e;
      if (!password) errors.password = "Password is required";
      return errors;
    },
    () => signIn(email.trim(), password),
    onSuccess,
  );
  return (
    <form noValidate onSubmit={form.submit} className="flex flex-col gap-3" aria-label="Sign in">
      <AuthFormField
        id="signin-email"
        label="Email"
        type="email"
        placeholder="you@example.com"
        autoComplete="email"
        value={email}
        error={form.fieldErrors.email}
        onChange={form.bind("email", setEmail)}
      />
      <AuthFormField
        id="signin-password"
        label="Password"
        type="password"
        autoComplete="current-password"
        value={password}
        error={form.fieldErrors.password}
        onChange={form.bind("password", setPassword)}
      />
      <LinkButton onClick={onForgotPassword}>Forgot password?</LinkButton>
      <SubmitError text={form.submitError} />
      <Button type="submit" variant="primary" fullWidth loading={form.isLoading}>
        {form.isLoading ? "Signing in..." : "Sign in"}
      </Button>
    </form>
  );
}

export function PasswordRequirementList({ password }: { password: string }) {
  return (
    <ul aria-label="Password requirements" className="flex flex-col gap-0.5 text-xs text-text-secondary">
      {PASSWORD_RULES.map((r) => {
        const met = r.test(password);
        return (
          <li key={r.label} data-met={met} className={met ? "text-success" : undefined}>
            <span aria-hidden="true" className="mr-1 inline-block w-3">
              {met ? "✓" : "•"}
            </span>
            {r.label}
          </li>
        );
      })}
    </ul>
  );
}

export function SignUpForm({ onSuccess }: { onSuccess(result: { requiresEmailConfirmation?: boolean; email?: string }, typedEmail: string): void }) {
  const { signUp } = useDesktopAuth();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const form = useFormSubmit(
    () => {
      const errors: Errors = {};
      const e = emailError(email.trim());
      if (e) errors.email = e;
      const p = password ? passwordProblem(password) : "Password is required";
      if (p) errors.password = p;
      if (!confirm) errors.confirm = "Please confirm your password";
      else if (confirm !== password) errors.confirm = "Passwords do not match";
      return errors;
    },
    () => signUp(email.trim(), password),
    (r) => onSuccess(r, email.trim()),
  );
  return (
    <form noValidate onSubmit={form.submit} className="flex flex-col gap-3" aria-label="Sign up">
      <AuthFormField
        id="signup-email"
        label="Email"
        type="email"
        placeholder="you@example.com"
        autoComplete="email"
        value={email}
        error={form.fieldErrors.email}
        onChange={form.bind("email", setEmail)}
      />
      <AuthFormField
        id="signup-password"
        label="Password"
        type="password"
        autoComplete="new-password"
        value={password}
        error={form.fieldErrors.password}
        onChange={form.bind("password", setPassword)}
      />
      <PasswordRequirementList password={password} />
      <AuthFormField
        id="signup-confirm-password"
        label="Confirm Password"
        type="password"
        autoComplete="new-password"
        value={confirm}
        error={form.fieldErrors.confirm}
        onChange={form.bind("confirm", setConfirm)}
      />
      <SubmitError text={form.submitError} />
      <Button type="submit" variant="primary" fullWidth loading={form.isLoading}>
        {form.isLoading ? "Creating account..." : "Sign up"}
      </Button>
    </form>
  );
}

export function PasswordResetRequestForm({ onBack }: { onBack(): void }) {
  const { resetPassword } = useDesktopAuth();
  const [email, setEmail] = useState("");
  const [sentTo, setSentTo] = useState("");
  const form = useFormSubmit(
    () => {
      const e = emailError(email.trim());
      const errors: Errors = {};
      if (e) errors.email = e;
      return errors;
    },
    () => resetPassword(email.trim()),
    () => setSentTo(email.trim()),
  );
  if (form.isSuccess)
    return (
      <div className="flex flex-col gap-3" role="status">
        <h3 className="font-display text-base font-semibold">Check your email</h3>
        <p className="text-sm text-text-secondary">We've sent a password reset link to {sentTo}. Please check your inbox and spam folder.</p>
        <LinkButton onClick={onBack}>Back to sign in</LinkButton>
      </div>
    );
  return (
    <form noValidate onSubmit={form.submit} className="flex flex-col gap-3" aria-label="Reset password">
      <p className="text-sm text-text-secondary">Enter your email address and we'll send you a link to reset your password.</p>
      <AuthFormField
        id="reset-email"
        label="Email"
        type="email"
        autoComplete="email"
        value={email}
        error={form.fieldErrors.email}
        onChange={form.bind("email", setEmail)}
      />
      <SubmitError text={form.submitError} />
      <Button type="submit" variant="primary" fullWidth loading={form.isLoading}>
        {form.isLoading ? "Sending..." : "Send reset link"}
      </Button>
      <LinkButton onClick={onBack}>Back to sign in</LinkButton>
    </form>
  );
}

export function EmailConfirmationNotice({ email, onBack }: { email: string; onBack(): void }) {
  return (
    <div className="flex flex-col gap-3">
      <h3 className="font-display text-base font-semibold">Check your email</h3>
      {/* The service answers a taken address exactly as a new one, so the notice cannot say which. */}
      <p className="text-sm">
        If <strong>{email}</strong> has no account yet, we've sent a confirmation link to it.
      </p>
      <p className="text-sm text-text-secondary">Please click the link in the email to confirm your account and get started.</p>
      <div className="rounded-md border border-border-light bg-surface-elevated p-3 text-sm">
        <p className="font-medium">What's next?</p>
        <ol className="mt-1 list-decimal pl-5 text-text-secondary">
          <li>Open your email inbox</li>
          <li>Look for an email from Tobrel</li>
          <li>Click the confirmation link</li>
          <li>Return here to sign in</li>
        </ol>
        <p className="mt-2 text-xs text-text-secondary">Don't see the email? Check your spam folder.</p>
      </div>
      <LinkButton onClick={onBack}>Back to sign in</LinkButton>
    </div>
  );
}
