// The components MainView shows for each route, and the sign-in screen and
// the two dialogs that other views provide. A route without an entry shows
// no screen.

import type { Component } from 'svelte';
import type { Route } from '../../store/app.svelte';
import AccountsDialogView from '../accounts/AccountsDialog.svelte';
import AuthScreenView from '../auth/AuthScreen.svelte';
import ClientSettingsScreen from '../client-settings/ClientSettingsScreen.svelte';
import ClientsScreen from '../clients/ClientsScreen.svelte';
import LaunchScreen from '../launch/LaunchScreen.svelte';
import ProfileScreen from '../profile/ProfileScreen.svelte';
import SettingsScreen from '../settings/SettingsScreen.svelte';
import SupportDialogView from '../support/SupportDialog.svelte';

export const screens: Partial<Record<Route, Component>> = {
  clients: ClientsScreen,
  clientSettings: ClientSettingsScreen,
  launch: LaunchScreen,
  profile: ProfileScreen,
  settings: SettingsScreen,
};

/** The sign-in screen; without it, a bare bar with the window buttons stands in. */
export const AuthScreen: Component | null = AuthScreenView;

export const AccountsDialog: Component | null = AccountsDialogView;
export const SupportDialog: Component | null = SupportDialogView;
